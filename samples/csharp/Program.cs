// A console host in C# over KavoOpenVpn.cs: dials, prints every event,
// keeps the tunnel for a few seconds, hangs up and waits for EV_IDLE.
//
//   csc /platform:x86 /out:dial.exe KavoOpenVpn.cs Program.cs
//   dial.exe USER SERVER PORT [SECONDS]     (the password on standard input)
//
// Run it from a folder with bin\openvpn.exe, config\ovpn.ovpn and log\ (the
// package's try\ folder), kavo_openvpn.dll beside dial.exe or on the PATH.
using System;
using System.Threading;
using Kavo;

public static class Program
{
    public static int Main(string[] args)
    {
        if (args.Length < 3)
        {
            Console.Error.WriteLine("usage: dial USER SERVER PORT [SECONDS] (the password on standard input)");
            return 2;
        }
        int seconds = args.Length > 3 ? int.Parse(args[3]) : 5;
        string password = Console.ReadLine() ?? "";

        var online = new ManualResetEvent(false);
        var ended = new ManualResetEvent(false);
        int lastError = 0;
        string address = "";

        // A console has no SynchronizationContext: Changed comes on the
        // plug-in's thread. In a WinForms or WPF host create the session on
        // the UI thread and update controls in the handler directly.
        var session = new KavoSession();
        session.Changed += (sender, e) =>
        {
            switch (e.EventCode)
            {
                case KavoOpenVpn.EV_ADDRESS: address = e.Address; Console.WriteLine("EV_ADDRESS " + e.Address); break;
                case KavoOpenVpn.EV_ERROR: lastError = e.ErrorNumber; Console.WriteLine("EV_ERROR " + e.ErrorNumber); break;
                case KavoOpenVpn.EV_ONLINE: Console.WriteLine("EV_ONLINE"); online.Set(); break;
                case KavoOpenVpn.EV_IDLE: Console.WriteLine("EV_IDLE"); ended.Set(); break;
                case KavoOpenVpn.EV_DIALING: Console.WriteLine("EV_DIALING"); break;
                case KavoOpenVpn.EV_STILL_ONLINE: Console.WriteLine("EV_STILL_ONLINE"); break;
                case KavoOpenVpn.EV_HANGING_UP: Console.WriteLine("EV_HANGING_UP"); break;
                default: Console.WriteLine("event " + e.EventCode); break;
            }
        };

        int result = session.DialUp(args[0], password, args[1], int.Parse(args[2]));
        Console.WriteLine("dial_up_mode3 returned " + result);
        if (result != KavoOpenVpn.DIAL_OK) return 1;

        bool up = WaitHandle.WaitAny(new WaitHandle[] { online, ended }, 60000) == 0;
        if (up)
        {
            Console.WriteLine("online as " + address + " for " + seconds + " s");
            Thread.Sleep(seconds * 1000);
        }
        session.DialDown();
        if (!ended.WaitOne(30000))
        {
            Console.WriteLine("no EV_IDLE within 30 s");
            return 1;
        }
        Console.WriteLine(up ? "session ended" : "session ended before it came up");
        GC.KeepAlive(session);  // the delegate inside stays alive to here
        return up && lastError == 0 ? 0 : 1;
    }
}
