#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A row of the message table (messages.h lists them).
enum class message;

// What goes into one hole of a row: words of the run's own (a name, a
// number, the system's reason), or a row without holes, such as a clause
// saying why a link is not followed.
struct message_fill {
    std::string words;
    std::optional<message> row;

    // A fill is written as what it holds: {list.folder.path, reason}.
    // cppcheck-suppress noExplicitConstructor
    message_fill(std::string text) : words(std::move(text)) {}
    // cppcheck-suppress noExplicitConstructor
    message_fill(std::string_view text) : words(text) {}
    // cppcheck-suppress noExplicitConstructor
    message_fill(const char* text) : words(text) {}
    // cppcheck-suppress noExplicitConstructor
    message_fill(message clause) : row(clause) {}

    bool operator==(const message_fill&) const = default;
};

// Something the run says: the row and its holes' fills, in order. Not an
// outcome of its own but what a status carries, so that the words are put
// together only where the run reports, and the run's decisions are told
// apart by their rows and fills, not by sentences.
struct said {
    message key;
    std::vector<message_fill> fills = {};

    bool operator==(const said&) const = default;
};

// A step's outcome: what the run says of it, a failure or notices, which a
// primitive's fact (fs_result) does not carry. Failures travel back as
// values to the one place that reports them, which prints the failure
// after "mapsort: allowedmaps.txt: ".
struct [[nodiscard]] status {
    std::optional<said> failure; // none when the step succeeded
    std::vector<said> notices;   // said even when the run succeeds, each once, in the order they arose

    bool ok() const { return !failure.has_value(); }
};

inline status success()
{
    return {};
}
