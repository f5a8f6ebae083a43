/* What Visual Studio's C runtime gives a host, for the packaged C sample
 * built here in MSVC mode over msvcrt.dll (this machine has no Visual
 * Studio): the start that calls main and exits through the runtime, which
 * flushes the streams, and the stream table that the headers' stdin, stdout
 * and stderr name. */

/* msvcrt's FILE: 32 bytes on x86. */
struct msvcrt_file {
  char *next;
  int count;
  char *base;
  int flags;
  int file;
  int char_buffer;
  int buffer_size;
  char *temporary_name;
};

__declspec(dllimport) extern struct msvcrt_file _iob[];
__declspec(dllimport) int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int expand,
                                                int *new_mode);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int code);
int __cdecl main(int argc, char **argv);

void *__cdecl __acrt_iob_func(unsigned index) { return &_iob[index]; }

void __cdecl mainCRTStartup(void) {
  int argc = 0, new_mode = 0;
  char **argv = 0, **env = 0;
  __getmainargs(&argc, &argv, &env, 0, &new_mode);
  exit(main(argc, argv));
}
