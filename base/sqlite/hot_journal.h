// The rollback journal a writer leaves beside an SQLite database when it
// stops in the middle of a transaction (a crash, a kill, a lost power): a
// "hot" journal holds the original of every page the writer may have
// changed, and the file itself may be torn until it is played back. Every
// connection that opens the file, reader or writer, rolls it back first,
// as SQLite's own pager does.
#pragma once

#include <cstdint>
#include <string>

namespace kxbase::sqlite {

// "<db>-journal": where SQLite keeps the rollback journal of the database
// file at `db` (symlinks already followed by the caller).
std::string journal_path(const std::string& db);

// Whether the journal of the database open at `db_fd` (the file at `db`)
// is hot: it exists and is not empty, its first byte is not zero (a
// committed journal's header is zeroed or the file is gone), the database
// holds at least one byte, and no connection holds RESERVED (the journal of
// a live writer is not hot). Call it holding SHARED, as SQLite does.
bool journal_is_hot(int db_fd, const std::string& db);

// Plays the journal at `journal` back into the database open for writing
// at `db_fd`, as SQLite's pager does with a hot journal: every record of
// every segment whose checksum holds puts its page back, then the file is
// cut to its length before the transaction. A journal that names a
// super-journal which no longer exists belongs to a multi-file commit that
// completed: nothing is played back. Call it holding EXCLUSIVE. 0, or the
// errno of a failed read or write (the journal then stays hot); the caller
// removes the journal after a success.
int play_back_journal(int db_fd, const std::string& journal);

}  // namespace kxbase::sqlite
