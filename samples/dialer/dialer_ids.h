/* Control ids of the sample dialer's dialog (dialer.rc, dialer.c). */
#ifndef DIALER_IDS_H
#define DIALER_IDS_H

#define IDD_DIALER 100
#define IDC_SERVER 101
#define IDC_PORT 102
#define IDC_USER 103
#define IDC_PASSWORD 104
#define IDC_CONNECT 105
#define IDC_DISCONNECT 106
#define IDC_STATUS 107
#define IDC_ADDRESS 108

#endif
