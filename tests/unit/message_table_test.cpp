// The table of messages against the manual page's DIAGNOSTICS, and the
// filling of a row's holes.
//
// How a manual entry reads as a row's text. An entry is the line that
// follows a .TP or .TQ in DIAGNOSTICS; it is one request: .B or .I (all
// words in one font, one space between them), or .BI or .IB (the words in
// turn in bold and in italic, nothing between them). A word is a run of
// characters up to a space, or a double-quoted string. Bold words are the
// text itself; an italic word is a hole, {word}. The escapes \(dq, \-, \%
// and \e read as ", -, nothing, and a backslash; any other escape or
// request makes the entry match no row. The manual leaves out the ending
// "; the list is unchanged" once for all; a row's text without it must be
// the entry, character for character, under the heading the row names.

#include "messages.h"
#include "run_limits.h"
#include "said_printing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view UNCHANGED = "; the list is unchanged";

struct manual_entry {
    std::string heading;
    std::string text;
    int line = 0;
};

// The text of a word, its escapes read; "\?" for an escape the rule does
// not know, which then matches no row.
std::string unescaped(std::string_view word)
{
    static const std::map<std::string_view, std::string_view> escapes{
        {"\\(dq", "\""}, {"\\-", "-"}, {"\\%", ""}, {"\\e", "\\"}};
    std::string text;
    while (!word.empty()) {
        auto const known = std::find_if(escapes.begin(), escapes.end(),
                                        [&](const auto& escape) { return word.starts_with(escape.first); });
        if (known != escapes.end()) {
            text += known->second;
            word.remove_prefix(known->first.size());
        } else if (word.front() == '\\') {
            text += "\\?";
            word.remove_prefix(1);
        } else {
            text += word.front();
            word.remove_prefix(1);
        }
    }
    return text;
}

std::vector<std::string> words_of(std::string_view arguments)
{
    std::vector<std::string> words;
    while (!arguments.empty()) {
        if (arguments.front() == ' ') {
            arguments.remove_prefix(1);
            continue;
        }
        bool const quoted = arguments.front() == '"';
        std::size_t const start = quoted ? 1 : 0;
        std::size_t end = arguments.find(quoted ? '"' : ' ', start);
        end = std::min(end, arguments.size());
        words.emplace_back(arguments.substr(start, end - start));
        arguments.remove_prefix(std::min(end + (quoted ? 1 : 0), arguments.size()));
    }
    return words;
}

// An entry's line as a row's text, by the rule above.
std::string entry_text(std::string_view line)
{
    std::size_t const space = std::min(line.find(' '), line.size());
    std::string_view const request = line.substr(0, space);
    std::vector<std::string> const words = words_of(line.substr(space));
    bool const one_font = request == ".B" || request == ".I";
    if (!one_font && request != ".BI" && request != ".IB")
        return "unread request: " + std::string(line);
    std::string text;
    for (std::size_t at = 0; at < words.size(); ++at) {
        bool const italic = one_font ? request == ".I" : request[1 + at % 2] == 'I';
        if (one_font && at > 0)
            text += ' ';
        if (italic)
            text.append("{").append(unescaped(words[at])).append("}");
        else
            text += unescaped(words[at]);
    }
    return text;
}

std::vector<manual_entry> diagnostics_entries(const char* page = MAPSORT_MANUAL_PAGE)
{
    std::ifstream manual(page);
    std::vector<manual_entry> entries;
    bool inside = false;
    bool entry_next = false;
    std::string heading;
    int number = 0;
    for (std::string line; std::getline(manual, line);) {
        ++number;
        if (line.starts_with(".SH "))
            inside = line == ".SH DIAGNOSTICS";
        if (!inside)
            continue;
        if (entry_next)
            entries.push_back({heading, entry_text(line), number});
        entry_next = line == ".TP" || line == ".TQ";
        if (line.starts_with(".SS "))
            heading = line.substr(4);
    }
    return entries;
}

std::string_view as_listed(std::string_view text)
{
    if (text.ends_with(UNCHANGED))
        text.remove_suffix(UNCHANGED.size());
    return text;
}

// A row's text with each limit it names written as the constant that
// holds it.
std::string limits_written(std::string_view text)
{
    std::pair<std::string, int> const limits[] = {{"@MAX_MAP_ENTRIES@", MAX_MAP_ENTRIES},
                                                  {"@MAX_MAP_NAME@", MAX_MAP_NAME},
                                                  {"@LOCK_WAIT_SECONDS@", LOCK_WAIT_SECONDS},
                                                  {"@WALK_SECONDS@", WALK_SECONDS},
                                                  {"@MAX_LIST_MIB@", MAX_LIST_MIB}};
    std::string written(text);
    for (const auto& [name, value] : limits) {
        for (std::size_t at = written.find(name); at != std::string::npos; at = written.find(name))
            written.replace(at, name.size(), std::to_string(value));
    }
    return written;
}

std::vector<std::string> holes_of(std::string_view text)
{
    std::vector<std::string> holes;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1))
        holes.emplace_back(text.substr(open + 1, text.find('}', open) - open - 1));
    return holes;
}

TEST(MessageTable, EveryRowIsListedInTheManualUnderItsHeading)
{
    std::vector<manual_entry> const entries = diagnostics_entries();
    ASSERT_FALSE(entries.empty()) << "no DIAGNOSTICS entries in " << MAPSORT_MANUAL_PAGE;
    for (message_row const& row : message_table()) {
        bool const listed = std::any_of(entries.begin(), entries.end(), [&](const manual_entry& entry) {
            return entry.text == as_listed(row.text) && entry.heading == row.manual_heading;
        });
        EXPECT_TRUE(listed) << "not in the manual page under \"" << row.manual_heading << "\": " << as_listed(row.text);
    }
}

TEST(MessageTable, EveryManualEntryIsARow)
{
    std::set<std::string_view> texts;
    for (message_row const& row : message_table())
        texts.insert(as_listed(row.text));
    for (manual_entry const& entry : diagnostics_entries())
        EXPECT_TRUE(texts.contains(entry.text)) << "line " << entry.line << " names no message: " << entry.text;
}

// The built page says the limits the run keeps, as the run's messages do:
// the build read the same numbers as the compiler.
TEST(MessageTable, TheBuiltManualPageSaysTheLimitsAsTheMessagesDo)
{
    std::vector<manual_entry> const entries = diagnostics_entries(MAPSORT_BUILT_MANUAL_PAGE);
    int limited = 0;
    for (message_row const& row : message_table()) {
        if (row.text.find('@') == std::string_view::npos)
            continue;
        ++limited;
        std::string const text = limits_written(as_listed(row.text));
        EXPECT_TRUE(
            std::any_of(entries.begin(), entries.end(), [&](const manual_entry& entry) { return entry.text == text; }))
            << "not in " << MAPSORT_BUILT_MANUAL_PAGE << ": " << text;
    }
    EXPECT_GT(limited, 0);
}

TEST(MessageTable, EachTextIsListedOnce)
{
    std::set<std::string_view> texts;
    for (message_row const& row : message_table())
        EXPECT_TRUE(texts.insert(as_listed(row.text)).second) << "listed twice: " << row.text;
}

// The row's text filled with `fills`.
std::string filled(message key, const std::vector<std::string>& fills)
{
    return message_text({key, {fills.begin(), fills.end()}});
}

std::string without_holes(std::string_view text)
{
    std::string words;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{')) {
        words.append(text.substr(0, open));
        text.remove_prefix(text.find('}', open) + 1);
    }
    return words.append(text);
}

// Fills that look like holes themselves: each hole takes its own, in
// order, the words around them stay, and a fill is never filled in turn.
TEST(MessageTable, EachFillGoesIntoItsHoleInOrder)
{
    for (message_row const& row : message_table()) {
        std::vector<std::string> names;
        std::vector<std::string> fills;
        for (std::size_t at = 0; at < holes_of(row.text).size(); ++at) {
            names.push_back("fill " + std::to_string(at));
            fills.push_back("{" + names.back() + "}");
        }
        std::string const text = filled(row.key, fills);
        EXPECT_EQ(holes_of(text), names) << text;
        EXPECT_EQ(without_holes(text), without_holes(limits_written(row.text))) << text;
    }
}

// A hole left without a fill shows its name, so that a call that gives
// too few fills is seen in the message.
TEST(MessageTable, AHoleWithoutAFillKeepsItsName)
{
    for (message_row const& row : message_table()) {
        std::vector<std::string> holes = holes_of(row.text);
        if (holes.size() < 2)
            continue;
        holes.front() = "only fill";
        EXPECT_EQ(holes_of(filled(row.key, {"{only fill}"})), holes) << row.text;
    }
}

// The lock's advice is a command to paste: the list's whole path, quoted
// for the shell whatever the folder's name holds; Windows has no such
// command, and names the tool that shows it.
TEST(MessageTable, TheLockAdviceNamesTheListSoThatTheCommandWorks)
{
    struct expected {
        std::string folder;
        std::string file;
    };
    for (const expected& each :
         {expected{"/srv/maps", "'/srv/maps/allowedmaps.txt'"}, expected{"/", "'/allowedmaps.txt'"},
          expected{"/srv/it's $HOME; `x`", "'/srv/it'\\''s $HOME; `x`/allowedmaps.txt'"},
          expected{"", "'allowedmaps.txt'"}}) {
        EXPECT_EQ(lock_held(system_kind::linux_system, each.folder, "allowedmaps.txt").failure,
                  (said{message::lock_held_linux, {each.file}}))
            << each.folder;
        EXPECT_EQ(lock_held(system_kind::other_posix, each.folder, "allowedmaps.txt").failure,
                  (said{message::lock_held_posix, {each.file}}))
            << each.folder;
        EXPECT_EQ(lock_held(system_kind::windows, each.folder, "allowedmaps.txt").failure,
                  said{message::lock_held_windows})
            << each.folder;
    }
}

// A row given as a fill reads as its own text, inside the sentence, as
// the refusals of another user's link, folder or hard link put the clause
// that says why.
TEST(MessageTable, ARowGivenAsAFillReadsAsItsText)
{
    EXPECT_EQ(message_text(*others_rename_there("shared/", "user 2000", message::why_groups_decide).failure),
              "is in shared/, where user 2000 may rename files, and that user's groups decide whether they may write "
              "it (chmod go+w or go-w makes it one answer for all), so it is not sorted; let them write it, or keep "
              "it in a folder only its owner may write; the list is unchanged");
    EXPECT_EQ(message_text(*hard_link_not_written("", "another user", message::why_may_not_write).failure),
              "has other hard links, and another user may add names to this folder, and that user may not write it, "
              "so it is not rewritten in place; sort it in a folder only its owner may write; the list is unchanged");
}

} // namespace
