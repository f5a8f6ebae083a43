/* A host written in C that links the library at build time and calls the
 * exports that need no engine: the header's declarations, the calling
 * conventions and the import library must all agree for this to link and
 * return the right results. */
#include <stdio.h>

#include "kavo_openvpn.h"

static int KAVO_STDCALL on_event(void *context, int event, void *data) {
  (void)context;
  (void)event;
  (void)data;
  return 0;
}

int main(void) {
  int context = 0;
  int init = init_mode3(&context, on_event);
  int dial = dial_up_mode3("user", "password", "server", 0);
  dial_down_mode3();
  printf("init_mode3 %d, dial_up_mode3 with port 0 %d\n", init, dial);
  if (init != 0 || dial != KAVO_DIAL_BAD_PARAM) {
    printf("FAIL\n");
    return 1;
  }
  printf("PASS\n");
  return 0;
}
