// P/Invoke declarations of kavo_openvpn.dll for C# hosts (.NET Framework,
// .NET, Mono). The DLL is 32-bit: build the host for x86 (Platform target
// x86, or AnyCPU with "Prefer 32-bit"); a 64-bit process cannot load it
// (BadImageFormatException).
//
// What the plug-in expects of a managed host:
// - Calling conventions: init_mode3, dial_up_mode3 and the callback are
//   stdcall; the three exports without arguments are cdecl (the header's
//   KAVO_STDCALL and KAVO_CDECL).
// - Text is ANSI (the system code page), one byte string per argument;
//   limits count bytes: a user name or password holds at most 49 bytes.
// - The callback is called on the plug-in's own threads, never inside a
//   call of the library, possibly on two threads at once. The delegate
//   passed to init_mode3 must stay alive until KAVO_EV_IDLE of the last
//   session (or until init_mode3 registers another): keep it in a field, as
//   KavoSession below does. A delegate that the garbage collector has taken
//   crashes the host at the next event.
// - The callback must not touch UI controls: marshal the event to the UI
//   thread (see KavoSession.Changed) and return quickly.
// - The plug-in works from the process's current directory: bin\openvpn.exe,
//   config\ovpn.ovpn and log\ must be there (Environment.CurrentDirectory).
// - Every dial-up first ends EVERY process named openvpn.exe on the machine.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Kavo
{
    public static class KavoOpenVpn
    {
        // kavo_openvpn.dll on Windows (libkavo_openvpn.so under Mono on Linux).
        public const string Library = "kavo_openvpn";

        // Event codes: the second argument of the callback.
        public const int EV_IDLE = 0;          // the session has ended
        public const int EV_DIALING = 1;       // every second while dialing
        public const int EV_ONLINE = 2;        // the tunnel came up
        public const int EV_HANGING_UP = 3;    // once per hang-up, before EV_IDLE
        public const int EV_ERROR = 4;         // data: pointer to an int
        public const int EV_ADDRESS = 5;       // data: ANSI text, the tunnel address
        public const int EV_STILL_ONLINE = 6;  // every later second while up

        // Error numbers behind EV_ERROR's data.
        public const int ERR_PIPE_READ = 610;
        public const int ERR_NO_ADAPTER = 611;    // comes with a zero context
        public const int ERR_DIAL_TIMEOUT = 613;  // not up within 20 dialing polls; the plug-in hangs up
        public const int ERR_CREDENTIALS_REFUSED = 614;  // user name, password or pass phrase refused; the plug-in hangs up
        public const int ERR_CERTIFICATE_REFUSED = 615;  // a certificate check failed; the plug-in hangs up
        public const int ERR_SERVER_UNREACHABLE = 616;   // refused, reset, not resolved, no TLS answer; dialing goes on
        public const int ERR_CONFIG_REFUSED = 617;       // the engine refused its configuration
        public const int ERR_CONFIG_MISMATCH = 618;      // the server and the configuration do not match; the plug-in hangs up
        public const int ERR_SERVER_ENDED = 619;         // the server ended the session (a halt, its inactivity limit)
        public const int ERR_ONLINE_WITH_ERRORS = 620;   // up, but a route or pushed setting failed; stays online

        // Results of dial_up_mode3.
        public const int DIAL_OK = 0;
        public const int DIAL_BAD_PARAM = 3;
        public const int DIAL_NO_RICHEDIT = 601;
        public const int DIAL_OLD_SHELL = 602;
        public const int DIAL_START_FAILED = 603;
        public const int DIAL_CONFIG_REWRITE_FAILED = 605;
        public const int DIAL_SETTINGS_FAILED = 606;     // reserved
        public const int DIAL_VERSION_PROBE_FAILED = 607;
        public const int DIAL_CONFIG_LIST_FAILED = 608;  // reserved
        public const int DIAL_STALE_ENGINE = 612;

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate int HostCallback(IntPtr context, int eventCode, IntPtr data);

        [DllImport(Library, EntryPoint = "init_mode3", CallingConvention = CallingConvention.StdCall)]
        public static extern int InitMode3(IntPtr context, HostCallback callback);

        // Blocks for up to about 10 s (the engine's version probe).
        [DllImport(Library, EntryPoint = "dial_up_mode3", CallingConvention = CallingConvention.StdCall,
                   CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int DialUpMode3(string userName, string password, string server, int port);

        [DllImport(Library, EntryPoint = "dial_down_mode3", CallingConvention = CallingConvention.Cdecl)]
        public static extern void DialDownMode3();

        [DllImport(Library, EntryPoint = "check_and_end_openvpn", CallingConvention = CallingConvention.Cdecl)]
        public static extern int CheckAndEndOpenVpn();

        [DllImport(Library, EntryPoint = "get_tap_reg", CallingConvention = CallingConvention.Cdecl)]
        public static extern int GetTapReg();

        // EV_ERROR's number; read it during the callback.
        public static int ErrorNumber(IntPtr data) { return Marshal.ReadInt32(data); }

        // EV_ADDRESS's text; copy it during the callback.
        public static string Address(IntPtr data) { return Marshal.PtrToStringAnsi(data); }
    }

    // One event, as the host's thread receives it.
    public sealed class KavoEventArgs : EventArgs
    {
        public KavoEventArgs(int eventCode, int errorNumber, string address)
        {
            EventCode = eventCode;
            ErrorNumber = errorNumber;
            Address = address;
        }
        public int EventCode { get; private set; }
        public int ErrorNumber { get; private set; }   // EV_ERROR only
        public string Address { get; private set; }    // EV_ADDRESS only
    }

    // Holds the callback delegate for as long as the plug-in may call it and
    // turns each call into a KavoEventArgs. Create it on the UI thread of a
    // WinForms or WPF host: Changed is then raised on that thread (through
    // the SynchronizationContext captured here, as Control.BeginInvoke or
    // Dispatcher.BeginInvoke would). In a console host, without a context,
    // Changed is raised on the plug-in's thread.
    public sealed class KavoSession
    {
        private readonly KavoOpenVpn.HostCallback callback;  // kept alive here
        private readonly SynchronizationContext context;

        public event EventHandler<KavoEventArgs> Changed;

        public KavoSession()
        {
            callback = OnEvent;
            context = SynchronizationContext.Current;
            KavoOpenVpn.InitMode3(IntPtr.Zero, callback);
        }

        public int DialUp(string userName, string password, string server, int port)
        {
            return KavoOpenVpn.DialUpMode3(userName, password, server, port);
        }

        public void DialDown() { KavoOpenVpn.DialDownMode3(); }

        private int OnEvent(IntPtr hostContext, int eventCode, IntPtr data)
        {
            // The data is valid only during this call: copy it now.
            int errorNumber = eventCode == KavoOpenVpn.EV_ERROR ? KavoOpenVpn.ErrorNumber(data) : 0;
            string address = eventCode == KavoOpenVpn.EV_ADDRESS ? KavoOpenVpn.Address(data) : null;
            var args = new KavoEventArgs(eventCode, errorNumber, address);
            if (context != null)
                context.Post(_ => Raise(args), null);  // returns at once
            else
                Raise(args);
            return 0;
        }

        private void Raise(KavoEventArgs args)
        {
            EventHandler<KavoEventArgs> handler = Changed;
            if (handler != null) handler(this, args);
        }
    }
}
