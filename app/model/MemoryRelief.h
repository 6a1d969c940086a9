#pragma once

namespace penwold::MemoryRelief {

// Hands the heap memory freed so far back to the system. The C library
// keeps what a finished job freed for later use, in the job thread's own
// arena, so without this the app stays as large as its largest job (a
// manifest of a million messages, the export of a long conversation) until
// it quits. Any thread; takes a few milliseconds, and holds each arena's
// lock while it works on it, so never the main thread.
void giveBack();

// Any thread, returns at once: giveBack() on the relief thread of its own,
// one trim at a time. Asked again while a trim runs, it trims once more
// after that one, so memory freed meanwhile is given back too.
void giveBackLater();

}  // namespace penwold::MemoryRelief
