/*
 * A host in C linked with the import library kavo_openvpn.lib: it dials,
 * prints every event, waits until the tunnel is up, keeps it for a few
 * seconds, hangs up and waits for KAVO_EV_IDLE, the end of the session.
 *
 *   dial.exe USER SERVER PORT [SECONDS]
 *
 * The password is read from the first line of standard input, so that it
 * does not show in the process list. Run it from a folder that holds
 * bin\openvpn.exe, config\ovpn.ovpn and log\ (the package's try\ folder is
 * one, with a stand-in engine); kavo_openvpn.dll beside dial.exe or on the
 * PATH.
 *
 * Events come on the plug-in's threads: the callback only records what
 * happened and sets Win32 events; the main thread waits on them.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavo_openvpn.h"

struct session {
    HANDLE online;     /* set at KAVO_EV_ONLINE */
    HANDLE ended;      /* set at KAVO_EV_IDLE */
    LONG error_number; /* the last KAVO_EV_ERROR's number, 0 if none */
    char address[16];  /* the tunnel address, copied during the call */
};

static const char *event_name(int event)
{
    switch (event) {
    case KAVO_EV_IDLE: return "EV_IDLE";
    case KAVO_EV_DIALING: return "EV_DIALING";
    case KAVO_EV_ONLINE: return "EV_ONLINE";
    case KAVO_EV_HANGING_UP: return "EV_HANGING_UP";
    case KAVO_EV_ERROR: return "EV_ERROR";
    case KAVO_EV_ADDRESS: return "EV_ADDRESS";
    case KAVO_EV_STILL_ONLINE: return "EV_STILL_ONLINE";
    default: return "unknown event";
    }
}

static struct session the_session;

static int KAVO_STDCALL on_event(void *context, int event, void *data)
{
    /* KAVO_ERR_NO_ADAPTER comes with a NULL context: this host has one
     * session, so it does not depend on the context. */
    struct session *s = &the_session;
    (void)context;
    switch (event) {
    case KAVO_EV_ADDRESS:
        /* The text is valid only during the call. */
        lstrcpynA(s->address, (const char *)data, (int)sizeof s->address);
        printf("%s %s\n", event_name(event), s->address);
        break;
    case KAVO_EV_ERROR:
        InterlockedExchange(&s->error_number, *(const int *)data);
        printf("%s %d\n", event_name(event), *(const int *)data);
        break;
    default:
        printf("%s\n", event_name(event));
        break;
    }
    fflush(stdout);
    if (event == KAVO_EV_ONLINE) SetEvent(s->online);
    if (event == KAVO_EV_IDLE) SetEvent(s->ended);
    return 0;
}

static int read_password(char *password, int size)
{
    if (fgets(password, size, stdin) == NULL) return 0;
    password[strcspn(password, "\r\n")] = '\0';
    return 1;
}

int main(int argc, char **argv)
{
    char password[50];
    HANDLE waits[2];
    DWORD seconds = 5, woke;
    int result;

    if (argc < 4) {
        fprintf(stderr, "usage: dial USER SERVER PORT [SECONDS] (the password on standard input)\n");
        return 2;
    }
    if (argc > 4) seconds = (DWORD)atoi(argv[4]);
    if (!read_password(password, (int)sizeof password)) {
        fprintf(stderr, "dial: no password on standard input\n");
        return 2;
    }

    the_session.online = CreateEventA(NULL, TRUE, FALSE, NULL);
    the_session.ended = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (the_session.online == NULL || the_session.ended == NULL) return 1;

    init_mode3(&the_session, on_event);
    result = dial_up_mode3(argv[1], password, argv[2], atoi(argv[3]));
    SecureZeroMemory(password, sizeof password);
    printf("dial_up_mode3 returned %d\n", result);
    fflush(stdout);
    if (result != KAVO_DIAL_OK) return 1;

    /* Up, or the session ended by itself (a time-out hangs up after about
     * 23 s): whichever comes first. */
    waits[0] = the_session.online;
    waits[1] = the_session.ended;
    woke = WaitForMultipleObjects(2, waits, FALSE, 60000);
    if (woke == WAIT_OBJECT_0) {
        printf("online as %s for %lu s\n", the_session.address, (unsigned long)seconds);
        fflush(stdout);
        Sleep(seconds * 1000);
    }
    dial_down_mode3();

    /* KAVO_EV_IDLE ends every session, within about 12 s of the hang-up.
     * Only then may the host exit or unload the library. */
    if (WaitForSingleObject(the_session.ended, 30000) != WAIT_OBJECT_0) {
        printf("no EV_IDLE within 30 s\n");
        return 1;
    }
    printf("session ended%s\n", woke == WAIT_OBJECT_0 ? "" : " before it came up");
    return woke == WAIT_OBJECT_0 && the_session.error_number == 0 ? 0 : 1;
}
