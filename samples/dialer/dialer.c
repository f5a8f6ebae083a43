/*
 * A dialer window in plain Win32 C, the shape of a real host: a dialog with
 * the server, port, user and password, Connect and Disconnect, a status
 * line that shows each event in words (and each error number with its
 * meaning) and the tunnel address.
 *
 * Run it from a folder that holds bin\openvpn.exe, config\ovpn.ovpn and
 * log\ (the package's try\ folder is one: any server and port, user
 * try-user, password try-password), with kavo_openvpn.dll beside
 * dialer.exe or on the PATH.
 *
 * What a window host must do, and where this one does it:
 *   - dial_up_mode3 blocks (up to about 10 s): it runs on a thread of its
 *     own (DialThread), never on the window's thread;
 *   - the callback comes on the plug-in's threads: it touches no control,
 *     it copies what it needs and posts it to the window (OnKavoEvent);
 *   - KAVO_EV_IDLE ends every session: only then may the host exit or
 *     unload the library, so closing the window hangs up first and closes
 *     at KAVO_EV_IDLE (with a bound, CLOSE_LIMIT_MS).
 */
#include <windows.h>

#include "kavo_openvpn.h"
#include "dialer_ids.h"

/* wParam: the event code; lParam: the error number of KAVO_EV_ERROR, or a
 * heap copy of the address of KAVO_EV_ADDRESS (the window frees it). */
#define WM_KAVO_EVENT (WM_APP + 1)
/* wParam: what dial_up_mode3 returned. */
#define WM_DIAL_RESULT (WM_APP + 2)

#define CLOSE_TIMER 1
#define CLOSE_LIMIT_MS 30000 /* KAVO_EV_IDLE follows a hang-up within about 12 s */

/* The window that receives the events. The plug-in's threads read it: it is
 * set before init_mode3 and kept until the process ends. (KAVO_ERR_NO_ADAPTER
 * comes with a NULL context, so the context is not used for it.) */
static HWND volatile dialer_window;

static BOOL dialing;      /* dial_up_mode3 runs on DialThread */
static BOOL session_open; /* from KAVO_DIAL_OK to the session's KAVO_EV_IDLE */
static BOOL closing;      /* the window closes at KAVO_EV_IDLE */
static char state_text[64] = "idle";
static char error_text[160] = "";

struct dial_request {
    char user[64];
    char password[64];
    char server[256];
    int port;
};

/* The meaning of each error number of KAVO_EV_ERROR, as kavo_openvpn.h
 * gives it. A number this host does not know is "the tunnel failed". */
static const char *ErrorMeaning(int number)
{
    switch (number) {
    case KAVO_ERR_PIPE_READ: return "reading the engine's output failed";
    case KAVO_ERR_NO_ADAPTER: return "the engine found no TAP adapter";
    case KAVO_ERR_DIAL_TIMEOUT: return "the tunnel did not come up in time; hanging up";
    case KAVO_ERR_CREDENTIALS_REFUSED: return "the server refused the user name or password";
    case KAVO_ERR_CERTIFICATE_REFUSED: return "a certificate check failed; hanging up";
    case KAVO_ERR_SERVER_UNREACHABLE: return "the server cannot be reached; still trying";
    case KAVO_ERR_CONFIG_REFUSED: return "the engine refused its configuration";
    case KAVO_ERR_CONFIG_MISMATCH: return "the server and this configuration do not match; hanging up";
    case KAVO_ERR_SERVER_ENDED: return "the server ended the session";
    case KAVO_ERR_ONLINE_WITH_ERRORS: return "online, but a route or a pushed setting failed";
    default: return "the tunnel failed";
    }
}

/* The meaning of each result of dial_up_mode3 but KAVO_DIAL_OK. */
static const char *DialFailure(int result)
{
    switch (result) {
    case KAVO_DIAL_BAD_PARAM: return "a field is empty or holds a line break";
    case KAVO_DIAL_NO_RICHEDIT: return "RICHED20.DLL cannot be loaded";
    case KAVO_DIAL_OLD_SHELL: return "shell32.dll is older than 5.0";
    case KAVO_DIAL_START_FAILED: return "the engine could not be launched";
    case KAVO_DIAL_CONFIG_REWRITE_FAILED: return "config\\ovpn.ovpn could not be rewritten";
    case KAVO_DIAL_VERSION_PROBE_FAILED: return "bin\\openvpn.exe --version printed nothing";
    case KAVO_DIAL_STALE_ENGINE: return "a running openvpn.exe could not be ended";
    default: return "the dial-up failed";
    }
}

/* The words of each event for the status line. */
static const char *EventWords(int event)
{
    switch (event) {
    case KAVO_EV_IDLE: return "idle";
    case KAVO_EV_DIALING: return "dialing";
    case KAVO_EV_ONLINE: return "online";
    case KAVO_EV_STILL_ONLINE: return "still online";
    case KAVO_EV_HANGING_UP: return "hanging up";
    case KAVO_EV_ADDRESS: return "tunnel address assigned";
    default: return "unknown event";
    }
}

static char *CopyToHeap(const char *text)
{
    int size = lstrlenA(text) + 1;
    char *copy = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size);
    if (copy != NULL) lstrcpynA(copy, text, size);
    return copy;
}

/* The host callback: on the plug-in's threads. */
static int KAVO_STDCALL OnKavoEvent(void *context, int event, void *data)
{
    LPARAM payload = 0;
    (void)context;
    if (event == KAVO_EV_ERROR && data != NULL) payload = *(const int *)data;
    if (event == KAVO_EV_ADDRESS && data != NULL) payload = (LPARAM)CopyToHeap((const char *)data);
    if (!PostMessageA(dialer_window, WM_KAVO_EVENT, (WPARAM)event, payload) && event == KAVO_EV_ADDRESS &&
        payload != 0)
        HeapFree(GetProcessHeap(), 0, (void *)payload);
    return 0;
}

static DWORD WINAPI DialThread(void *parameter)
{
    struct dial_request *request = (struct dial_request *)parameter;
    int result = dial_up_mode3(request->user, request->password, request->server, request->port);
    SecureZeroMemory(request, sizeof *request);
    HeapFree(GetProcessHeap(), 0, request);
    PostMessageA(dialer_window, WM_DIAL_RESULT, (WPARAM)result, 0);
    return 0;
}

static void ShowStatus(HWND window)
{
    char line[sizeof state_text + sizeof error_text + 4];
    if (error_text[0] != '\0')
        wsprintfA(line, "%s\r\n%s", state_text, error_text);
    else
        lstrcpynA(line, state_text, (int)sizeof line);
    SetDlgItemTextA(window, IDC_STATUS, line);
}

static void SetState(HWND window, const char *words)
{
    lstrcpynA(state_text, words, (int)sizeof state_text);
    ShowStatus(window);
}

static void EnableButtons(HWND window)
{
    EnableWindow(GetDlgItem(window, IDC_CONNECT), !dialing && !session_open && !closing);
    EnableWindow(GetDlgItem(window, IDC_DISCONNECT), (dialing || session_open) && !closing);
}

static void Connect(HWND window)
{
    struct dial_request *request;
    BOOL port_ok = FALSE;
    UINT port = GetDlgItemInt(window, IDC_PORT, &port_ok, FALSE);
    HANDLE thread;

    if (!port_ok || port == 0 || port > 65535) {
        SetState(window, "enter a port from 1 to 65535");
        return;
    }
    request = (struct dial_request *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *request);
    if (request == NULL) return;
    GetDlgItemTextA(window, IDC_USER, request->user, (int)sizeof request->user);
    GetDlgItemTextA(window, IDC_PASSWORD, request->password, (int)sizeof request->password);
    GetDlgItemTextA(window, IDC_SERVER, request->server, (int)sizeof request->server);
    request->port = (int)port;

    error_text[0] = '\0';
    SetDlgItemTextA(window, IDC_ADDRESS, "");
    thread = CreateThread(NULL, 0, DialThread, request, 0, NULL);
    if (thread == NULL) {
        SecureZeroMemory(request, sizeof *request);
        HeapFree(GetProcessHeap(), 0, request);
        SetState(window, "no thread for the dial-up");
        return;
    }
    CloseHandle(thread);
    dialing = TRUE;
    SetState(window, "starting the engine");
    EnableButtons(window);
}

static void OnDialResult(HWND window, int result)
{
    dialing = FALSE;
    if (result == KAVO_DIAL_OK) {
        session_open = TRUE;
        SetState(window, "dialing");
    } else {
        wsprintfA(error_text, "dial-up failed, %d: %s", result, DialFailure(result));
        SetState(window, "idle");
        if (closing) EndDialog(window, 0);
    }
    EnableButtons(window);
}

static void OnEvent(HWND window, int event, LPARAM payload)
{
    if (event == KAVO_EV_ERROR) {
        wsprintfA(error_text, "error %d: %s", (int)payload, ErrorMeaning((int)payload));
        ShowStatus(window);
        return;
    }
    if (event == KAVO_EV_ADDRESS) {
        if (payload != 0) {
            SetDlgItemTextA(window, IDC_ADDRESS, (const char *)payload);
            HeapFree(GetProcessHeap(), 0, (void *)payload);
        }
    }
    /* An error that the dial got past (616: the server came back) is
     * over once the tunnel is up; one that ended the session stays, and
     * 620 comes right after KAVO_EV_ONLINE. */
    if (event == KAVO_EV_ONLINE) error_text[0] = '\0';
    SetState(window, EventWords(event));
    if (event == KAVO_EV_IDLE) {
        session_open = FALSE;
        SetDlgItemTextA(window, IDC_ADDRESS, "");
        if (closing && !dialing) EndDialog(window, 0);
    }
    EnableButtons(window);
}

/* Closing with a session open hangs up and waits for KAVO_EV_IDLE. */
static void Close(HWND window)
{
    if (!dialing && !session_open) {
        EndDialog(window, 0);
        return;
    }
    closing = TRUE;
    dial_down_mode3();
    SetState(window, "hanging up before closing");
    EnableButtons(window);
    SetTimer(window, CLOSE_TIMER, CLOSE_LIMIT_MS, NULL);
}

static INT_PTR CALLBACK DialerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        dialer_window = window;
        SetDlgItemTextA(window, IDC_PORT, "1194");
        SendDlgItemMessageA(window, IDC_USER, EM_LIMITTEXT, 49, 0);
        SendDlgItemMessageA(window, IDC_PASSWORD, EM_LIMITTEXT, 49, 0);
        init_mode3(NULL, OnKavoEvent);
        EnableButtons(window);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDC_CONNECT: Connect(window); return TRUE;
        case IDC_DISCONNECT:
            dial_down_mode3();
            SetState(window, "hanging up");
            return TRUE;
        case IDCANCEL: Close(window); return TRUE;
        }
        return FALSE;
    case WM_DIAL_RESULT: OnDialResult(window, (int)wparam); return TRUE;
    case WM_KAVO_EVENT: OnEvent(window, (int)wparam, lparam); return TRUE;
    case WM_TIMER:
        if (wparam == CLOSE_TIMER) EndDialog(window, 1);
        return TRUE;
    case WM_CLOSE: Close(window); return TRUE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)previous;
    (void)command_line;
    (void)show;
    return (int)DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DIALER), NULL, DialerProc, 0);
}
