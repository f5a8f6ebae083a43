/* Drives the sample dialer window (samples/dialer) as a person would, from
 * a process of its own: starts the dialer, finds its window, fills in the
 * server, port, user and password, presses Connect, reads the status line
 * until it shows the error that the engine's output gives on the way, then
 * until it and the address show the tunnel online, presses Disconnect, reads the
 * status until it is idle, and closes the window. Every wait has a bound;
 * the polls read the controls' text with WM_GETTEXT.
 *
 *   dialer_driver DIALER_EXE [SCREENSHOT.bmp]
 *
 * With SCREENSHOT.bmp, the window as the screen shows it online is written
 * there (24-bit BMP). Prints PASS and exits 0 when every step held. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "samples/dialer/dialer_ids.h"

#define WINDOW_TITLE "kavo_openvpn dialer"
#define POLL_MS 50
/* Far above what each step takes (the window: 1 to 3 s; online: about 6 s
 * after Connect with the try folder's engine; idle: about 1 s after
 * Disconnect), for a loaded 2-core machine. */
#define WINDOW_LIMIT_MS 60000
#define ONLINE_LIMIT_MS 90000
#define IDLE_LIMIT_MS 60000
#define EXIT_LIMIT_MS 60000

static int failures;

static void Fail(const char *what, const char *seen)
{
    printf("FAIL: %s (seen: \"%s\")\n", what, seen);
    fflush(stdout);
    ++failures;
}

struct window_search {
    DWORD process_id;
    HWND found;
};

static BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    struct window_search *search = (struct window_search *)parameter;
    DWORD owner = 0;
    char title[64];
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
    if (GetWindowTextA(window, title, (int)sizeof title) > 0 && strcmp(title, WINDOW_TITLE) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND FindDialer(DWORD process_id)
{
    struct window_search search;
    DWORD waited;
    search.process_id = process_id;
    search.found = NULL;
    for (waited = 0; waited < WINDOW_LIMIT_MS; waited += POLL_MS) {
        EnumWindows(MatchWindow, (LPARAM)&search);
        if (search.found != NULL) return search.found;
        Sleep(POLL_MS);
    }
    return NULL;
}

static void ReadText(HWND dialog, int id, char *text, int size)
{
    text[0] = '\0';
    SendMessageA(GetDlgItem(dialog, id), WM_GETTEXT, (WPARAM)size, (LPARAM)text);
}

/* Waits until control `id` shows a text that contains `wanted`; the text
 * last seen stays in `seen`. */
static int WaitForText(HWND dialog, int id, const char *wanted, DWORD limit_ms, char *seen, int size)
{
    DWORD waited;
    for (waited = 0; waited <= limit_ms; waited += POLL_MS) {
        ReadText(dialog, id, seen, size);
        if (strstr(seen, wanted) != NULL) return 1;
        Sleep(POLL_MS);
    }
    return 0;
}

static void SetText(HWND dialog, int id, const char *text)
{
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)text);
}

static void Press(HWND dialog, int id)
{
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

/* The window's rectangle of the screen, as a 24-bit bottom-up BMP. */
static int SaveScreenshot(HWND window, const char *file)
{
    RECT box;
    int width, height, row, ok = 0;
    HDC screen, memory;
    HBITMAP bitmap;
    BITMAPINFOHEADER info;
    BITMAPFILEHEADER header;
    unsigned char *pixels;
    FILE *out;

    if (!GetWindowRect(window, &box)) return 0;
    width = box.right - box.left;
    height = box.bottom - box.top;
    row = (width * 3 + 3) & ~3;
    screen = GetDC(NULL);
    memory = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, width, height);
    SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY);

    memset(&info, 0, sizeof info);
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    pixels = (unsigned char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)row * (SIZE_T)height);
    if (pixels != NULL &&
        GetDIBits(memory, bitmap, 0, (UINT)height, pixels, (BITMAPINFO *)&info, DIB_RGB_COLORS) == height) {
        memset(&header, 0, sizeof header);
        header.bfType = 0x4d42;
        header.bfOffBits = sizeof header + sizeof info;
        header.bfSize = header.bfOffBits + (DWORD)row * (DWORD)height;
        out = fopen(file, "wb");
        if (out != NULL) {
            ok = fwrite(&header, sizeof header, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
                 fwrite(pixels, (size_t)row * (size_t)height, 1, out) == 1;
            ok = fclose(out) == 0 && ok;
        }
    }
    if (pixels != NULL) HeapFree(GetProcessHeap(), 0, pixels);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return ok;
}

int main(int argc, char **argv)
{
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    HWND dialog;
    char seen[256];

    if (argc < 2) {
        fprintf(stderr, "usage: dialer_driver DIALER_EXE [SCREENSHOT.bmp]\n");
        return 2;
    }
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(argv[1], NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("FAIL: cannot start %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    dialog = FindDialer(process.dwProcessId);
    if (dialog == NULL) {
        printf("FAIL: no window \"%s\" within %d s\n", WINDOW_TITLE, WINDOW_LIMIT_MS / 1000);
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    printf("driver: found the dialer window\n");
    ReadText(dialog, IDC_STATUS, seen, (int)sizeof seen);
    if (strcmp(seen, "idle") != 0) Fail("the status before Connect is \"idle\"", seen);

    SetText(dialog, IDC_SERVER, "127.0.0.1");
    SetText(dialog, IDC_PORT, "1194");
    SetText(dialog, IDC_USER, "try-user");
    SetText(dialog, IDC_PASSWORD, "try-password");
    Press(dialog, IDC_CONNECT);
    printf("driver: pressed Connect\n");
    fflush(stdout);

    /* The engine's output refuses the connection once before the tunnel
     * comes up (run_dialer.sh): the number and its meaning show. */
    if (!WaitForText(dialog, IDC_STATUS, "error 616: the server cannot be reached", ONLINE_LIMIT_MS, seen,
                     (int)sizeof seen))
        Fail("the status shows error 616 with its meaning", seen);
    else
        printf("driver: status \"%s\"\n", seen);
    if (!WaitForText(dialog, IDC_STATUS, "online", ONLINE_LIMIT_MS, seen, (int)sizeof seen))
        Fail("the status shows \"online\" after Connect", seen);
    else
        printf("driver: status \"%s\"\n", seen);
    if (!WaitForText(dialog, IDC_ADDRESS, "10.8.0.6", 0, seen, (int)sizeof seen))
        Fail("the address shows 10.8.0.6 while online", seen);
    else
        printf("driver: address \"%s\"\n", seen);
    if (argc > 2) {
        /* Only for the picture: let the window's last paint reach the screen. */
        Sleep(500);
        if (!SaveScreenshot(dialog, argv[2])) Fail("the screenshot is written", argv[2]);
    }

    Press(dialog, IDC_DISCONNECT);
    printf("driver: pressed Disconnect\n");
    fflush(stdout);
    if (!WaitForText(dialog, IDC_STATUS, "idle", IDLE_LIMIT_MS, seen, (int)sizeof seen))
        Fail("the status shows \"idle\" after Disconnect", seen);
    else
        printf("driver: status \"%s\"\n", seen);
    ReadText(dialog, IDC_ADDRESS, seen, (int)sizeof seen);
    if (seen[0] != '\0') Fail("the address is cleared once idle", seen);

    PostMessageA(dialog, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, EXIT_LIMIT_MS) != WAIT_OBJECT_0) {
        Fail("the dialer exits when its window is closed", "still running");
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    printf(failures == 0 ? "PASS\n" : "FAIL\n");
    return failures == 0 ? 0 : 1;
}
