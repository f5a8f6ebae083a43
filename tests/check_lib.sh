# What the test scripts share; sourced (POSIX sh), never run.
#   fail MESSAGE   says why the check failed and ends the script with 1
#   skip MESSAGE   says why the test cannot run here and ends it with 77
#                  (the tests' SKIP_RETURN_CODE)
fail() {
  echo "FAIL: $*"
  exit 1
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
