#pragma once
// The outbox directory on disk: one file per Teams message waiting for the webhook's 2xx, and
// failed/ for those that never will be taken. Every call here blocks on the file system: call it
// from the outbox's disk thread, never from an I/O thread.
//
// A message file is made under a temporary name (".tmp-" and its final name) with mode 600,
// written and fdatasync'ed, renamed to its final name, and the directory fsync'ed, so that once
// Write returns the message survives a crash or a power cut. Messages written together share the
// directory's sync. Final names start with the time the message was made, so that their order is
// the messages' order.
//
// A file is one compact JSON object: "key" (what a later message replaces it by, the survey's
// id), "created" (ms since the epoch) and "body" (as posted). Files of older versions also hold
// a "url", which is not read: messages go to the webhook configured now.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace outbox {

struct StoredMessage {
  std::string name;            // the file's name in the directory
  std::string key;             // a later message of the same key replaces it; empty: none does
  std::string body;            // the request body, as it is posted
  std::int64_t createdMs = 0;  // when it was made, in milliseconds since the epoch
};

// The file name of the `sequence`-th message made at `createdMs`; `salt` tells apart messages
// of two runs of the process.
std::string MessageName(std::int64_t createdMs, std::uint64_t sequence, std::uint32_t salt);

// Whether `name` is one MessageName makes.
bool IsMessageName(std::string_view name);

// The largest message file read back at start: a larger one is not a message of the service.
inline constexpr std::size_t kMaxMessageFile = 1 << 20;

// Makes the directory (and failed/ in it) when missing, mode 700, and checks that a file can be
// written, synced and removed there. The reason when it cannot.
std::optional<std::string> Prepare(const std::string& dir);

// Writes the message durably (see above). The reason when it could not; nothing is left behind.
std::optional<std::string> Write(const std::string& dir, const StoredMessage& message);

// Writes the messages durably together: every temporary file written and fdatasync'ed, the
// renames, one sync of the directory. One result per message, in order, each as Write's: a
// message that could not be written, or whose sync failed, leaves nothing behind, and the others
// are on disk all the same.
std::vector<std::optional<std::string>> WriteBatch(const std::string& dir,
                                                   std::span<const StoredMessage> messages);

// Removes a message that was delivered.
std::optional<std::string> Remove(const std::string& dir, const std::string& name);

// Removes messages that were delivered, with one sync of the directory. One result per name, in
// order, each as Remove's.
std::vector<std::optional<std::string>> RemoveBatch(const std::string& dir,
                                                    std::span<const std::string> names);

// Moves a message to failed/ under the same name, making failed/ again when it is missing.
std::optional<std::string> MoveToFailed(const std::string& dir, const std::string& name);

struct Scan {
  std::vector<StoredMessage> messages;  // oldest first
  std::vector<std::string> unreadable;  // names of entries that hold no message of the service
  std::vector<std::string> errors;      // what could not be read, renamed or removed
};

// Every message in the directory. Only entries named as MessageName makes them are looked at,
// and their temporary files; each is opened without following a link, and must be a regular file
// of at most kMaxMessageFile bytes holding one whole message object, or it is unreadable (left
// for the caller to move to failed/). A temporary file, left by a stop in the middle of a write,
// is a message when it holds one whole object (JSON's closing brace is the file's own end mark,
// so a file cut short never parses): it is synced and renamed to its final name. Any other
// temporary file is removed. Entries of other names are left alone.
Scan ScanDirectory(const std::string& dir);

}  // namespace outbox
