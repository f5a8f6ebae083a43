/* Two hosts on one machine: two kavo-dial processes, each in a folder of
 * its own (a\ and b\, each with its engine in bin\). Host a dials and comes
 * online; then host b dials. b's dial-up ends every openvpn.exe it may end,
 * a's engine among them: a hears KAVO_EV_IDLE without having hung up,
 * while b's session runs its course. Every wait has a bound.
 *
 *   two_hosts KAVO_DIAL_EXE     (run in the folder that holds a\ and b\)
 *
 * Prints PASS and exits 0 when that is what happened. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#define POLL_MS 100
/* Far above what each step takes (online: about 6 s after the dial-up; the
 * swept engine's idle: about a second), for a loaded 2-core machine. */
#define ONLINE_LIMIT_MS 90000
#define IDLE_LIMIT_MS 60000
#define EXIT_LIMIT_MS 90000

struct host {
    const char *folder;
    char output[MAX_PATH];
    PROCESS_INFORMATION process;
};

/* Starts kavo-dial in the host's folder: its output to folder\out.txt, the
 * password on its standard input. */
static int StartHost(struct host *host, const char *kavo_dial, int seconds)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    STARTUPINFOA startup;
    HANDLE input_read, input_write, output;
    char command[2 * MAX_PATH];
    DWORD written = 0;
    int started;

    wsprintfA(host->output, "%s\\out.txt", host->folder);
    output = CreateFileA(host->output, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE || !CreatePipe(&input_read, &input_write, &inherit, 0)) return 0;
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output;
    startup.hStdError = output;
    wsprintfA(command, "\"%s\" --seconds %d try-user - 127.0.0.1 1194", kavo_dial, seconds);
    started = CreateProcessA(kavo_dial, command, NULL, NULL, TRUE, 0, NULL, host->folder, &startup, &host->process);
    CloseHandle(input_read);
    CloseHandle(output);
    if (started) WriteFile(input_write, "try-password\n", 13, &written, NULL);
    CloseHandle(input_write);
    return started;
}

/* Waits until the host's output holds `wanted`. */
static int WaitForOutput(const struct host *host, const char *wanted, DWORD limit_ms)
{
    char text[16384];
    DWORD waited, got;
    HANDLE file;
    for (waited = 0; waited <= limit_ms; waited += POLL_MS) {
        file = CreateFileA(host->output, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            got = 0;
            ReadFile(file, text, sizeof text - 1, &got, NULL);
            CloseHandle(file);
            text[got] = '\0';
            if (strstr(text, wanted) != NULL) return 1;
        }
        Sleep(POLL_MS);
    }
    return 0;
}

static int failures;

static void Check(int ok, const char *what)
{
    if (ok) return;
    printf("FAIL: %s\n", what);
    fflush(stdout);
    ++failures;
}

static int Ended(struct host *host)
{
    DWORD status = 1;
    if (WaitForSingleObject(host->process.hProcess, EXIT_LIMIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(host->process.hProcess, 1);
        return 0;
    }
    GetExitCodeProcess(host->process.hProcess, &status);
    return status == 0;
}

int main(int argc, char **argv)
{
    struct host a = {"a", "", {0}}, b = {"b", "", {0}};
    char kavo_dial[MAX_PATH];

    if (argc != 2 || GetFullPathNameA(argv[1], MAX_PATH, kavo_dial, NULL) == 0) {
        fprintf(stderr, "usage: two_hosts KAVO_DIAL_EXE\n");
        return 2;
    }
    /* Host a would hang up by itself only after 60 s online. */
    if (!StartHost(&a, kavo_dial, 60)) {
        printf("FAIL: host a does not start\n");
        return 1;
    }
    Check(WaitForOutput(&a, "EV_ONLINE", ONLINE_LIMIT_MS), "host a comes online");
    printf("two hosts: a is online; b dials\n");
    fflush(stdout);
    if (!StartHost(&b, kavo_dial, 10)) {
        printf("FAIL: host b does not start\n");
        TerminateProcess(a.process.hProcess, 1);
        return 1;
    }
    Check(WaitForOutput(&a, "EV_IDLE", IDLE_LIMIT_MS), "host a hears EV_IDLE once b's dial-up has ended its engine");
    Check(!WaitForOutput(&a, "kavo-dial: hanging up", 0), "host a did not hang up itself");
    Check(WaitForOutput(&b, "EV_ONLINE", ONLINE_LIMIT_MS), "host b comes online");
    Check(Ended(&a), "host a ends with 0");
    Check(Ended(&b), "host b ends with 0 after its session");
    Check(WaitForOutput(&b, "EV_IDLE", 0), "host b hears EV_IDLE at its end");
    printf(failures == 0 ? "PASS\n" : "FAIL\n");
    return failures == 0 ? 0 : 1;
}
