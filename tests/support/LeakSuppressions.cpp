// Linked into every core test program. fontconfig keeps what it loads (and
// what it loads again when its configuration looks out of date, as it can on
// a busy machine) until exit; that is not a leak of ours, and reporting it
// made PDF tests fail at random.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
