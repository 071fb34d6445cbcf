#include "list_text.h"

#include "map_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char END_OF_TEXT = 0x1A;

// A table rather than comparisons: every byte of the list passes here. It
// saves 7% of a full run's instructions with names of 64 bytes (4% with
// names of 9 bytes), measured at 2315b84.
constexpr std::array<bool, 256> SEPARATORS = [] {
    std::array<bool, 256> table{};
    for (unsigned char const byte : {'\t', '\n', '\v', '\f', '\r', ' '})
        table[byte] = true;
    return table;
}();

constexpr std::size_t SEPARATOR_BLOCK = 32;

bool is_separator(char byte)
{
    return SEPARATORS[static_cast<unsigned char>(byte)];
}

// Everything from the first Ctrl-Z on is not part of the list.
std::string_view text_before_end_mark(std::string_view text)
{
    return text.substr(0, text.find(END_OF_TEXT));
}

// Whether the 32 bytes from `bytes` on are all separators: written so
// that the compiler tests them all at once, with the processor's vector
// instructions where it has them.
bool is_block_of_separators(const char* bytes)
{
    unsigned char others = 0;
    for (std::size_t i = 0; i < SEPARATOR_BLOCK; ++i) {
        auto const byte = static_cast<unsigned char>(bytes[i]);
        others |= static_cast<unsigned char>(byte != ' ' && static_cast<unsigned char>(byte - '\t') > '\r' - '\t');
    }
    return others == 0;
}

std::size_t skip_separators(std::string_view text, std::size_t at)
{
    // Between names stand a line end or a few spaces; a list that is mostly
    // separators (a file padded with blank lines) is passed over a block at
    // a time after that.
    for (std::size_t const few = std::min(text.size(), at + SEPARATOR_BLOCK); at < few; ++at)
        if (!is_separator(text[at]))
            return at;
    while (text.size() - at >= SEPARATOR_BLOCK && is_block_of_separators(text.data() + at))
        at += SEPARATOR_BLOCK;
    while (at < text.size() && is_separator(text[at]))
        ++at;
    return at;
}

constexpr std::uint64_t EACH_BYTE = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x80 * EACH_BYTE;

// The top bit of each of eight bytes that is a separator. Each byte's low
// seven bits, with offsets added that cannot carry into the next byte, show
// whether it lies from 0x09 to 0x0D, or is 0x20; bytes from 0x80 up are
// none.
std::uint64_t separator_bits(std::uint64_t bytes)
{
    std::uint64_t const low_bits = bytes & ~HIGH_BITS;
    std::uint64_t const from_tab = low_bits + (0x80 - '\t') * EACH_BYTE;
    std::uint64_t const past_cr = low_bits + (0x80 - '\r' - 1) * EACH_BYTE;
    std::uint64_t const not_space = (low_bits ^ (' ' * EACH_BYTE)) + 0x7F * EACH_BYTE;
    return ((from_tab & ~past_cr) | ~not_space) & ~bytes & HIGH_BITS;
}

// A run longer than MAX_MAP_NAME is cut into pieces of that size. A name's
// bytes are looked at eight at a time, for the first separator among them.
std::size_t piece_end(std::string_view text, std::size_t start)
{
    std::size_t const limit = std::min(text.size(), start + MAX_MAP_NAME);
    std::size_t end = start;
    for (; limit - end >= sizeof(std::uint64_t); end += sizeof(std::uint64_t)) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, text.data() + end, sizeof bytes);
        if (std::uint64_t const separators = separator_bits(bytes); separators != 0) {
            int const bit = std::endian::native == std::endian::little ? std::countr_zero(separators)
                                                                       : std::countl_zero(separators);
            return end + static_cast<std::size_t>(bit / 8);
        }
    }
    while (end < limit && !is_separator(text[end]))
        ++end;
    return end;
}

struct wide_form {
    std::string_view name;
    std::string_view mark;
    std::size_t unit_size;
    bool big_endian;
};

// The UTF-32 forms come first: the UTF-32LE mark begins with the UTF-16LE
// one. (A UTF-16LE text whose first character is U+0000 would look the
// same, but no list starts with one.)
constexpr std::array<wide_form, 4> WIDE_FORMS{{
    {"UTF-32LE", std::string_view("\xFF\xFE\0\0", 4), 4, false},
    {"UTF-32BE", std::string_view("\0\0\xFE\xFF", 4), 4, true},
    {"UTF-16LE", "\xFF\xFE", 2, false},
    {"UTF-16BE", "\xFE\xFF", 2, true},
}};

// A unit holding a character below 256 (ASCII or Latin-1, as map names
// are): its low byte is not 0x00 and all its other bytes are.
bool is_narrow_character(std::string_view unit, bool big_endian)
{
    std::size_t const low = big_endian ? unit.size() - 1 : 0;
    for (std::size_t i = 0; i < unit.size(); ++i)
        if ((unit[i] == '\0') == (i == low))
            return false;
    return true;
}

// Names saved wide without a mark show it in their 0x00 bytes: nearly every
// unit is such a character. A clear majority, three in four, leaves room for
// a few other letters; an 8-bit list with a stray 0x00 or two is far from
// it, and at least two units are asked for so that a lone 0x00 next to one
// byte is not taken for wide text. A part-unit at the end is not judged: a
// big-endian Ctrl-Z leaves its 0x00 bytes before the cut, and a file cut
// short still shows its encoding.
bool shows_narrow_characters(std::string_view text, const wide_form& form)
{
    std::size_t const units = text.size() / form.unit_size;
    std::size_t const misses_allowed = units / 4;
    std::size_t misses = 0;
    for (std::size_t at = 0; at + form.unit_size <= text.size(); at += form.unit_size)
        // Stopping at the first miss too many keeps an 8-bit list with a
        // 0x00 in it from being read four times over.
        if (!is_narrow_character(text.substr(at, form.unit_size), form.big_endian) && ++misses > misses_allowed)
            return false;
    return units - misses >= 2;
}

// The value of one unit of a wide form.
std::uint32_t unit_value(std::string_view unit, bool big_endian)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        std::size_t const byte = big_endian ? i : unit.size() - 1 - i;
        value = (value << 8) | static_cast<unsigned char>(unit[byte]);
    }
    return value;
}

// The text a wide form would read: before the first 0x1A byte, as for 8-bit
// text, unless that byte is the low byte of one of the form's units (a
// letter such as U+041A carries one); then before the form's own Ctrl-Z.
std::string_view wide_form_text(std::string_view file_bytes, const wide_form& form)
{
    std::size_t const first = file_bytes.find(END_OF_TEXT);
    std::size_t const low = form.big_endian ? form.unit_size - 1 : 0;
    if (first == std::string_view::npos || first % form.unit_size != low)
        return file_bytes.substr(0, first);
    std::size_t at = 0;
    while (at + form.unit_size <= file_bytes.size() &&
           unit_value(file_bytes.substr(at, form.unit_size), form.big_endian) != END_OF_TEXT)
        at += form.unit_size;
    return file_bytes.substr(0, at);
}

// Names in any script saved wide show it in their separators: line ends,
// spaces and tabs are units whose other bytes are all 0x00 ("0D 00 0A 00",
// "20 00" in UTF-16LE; "00 00 00 0A" in UTF-32BE), whatever the letters
// are. It takes two such units, and most units with a separator's low byte
// must be separators: an 8-bit list with a stray 0x00 after a space still
// has its other spaces and line ends without one. In UTF-32 every unit must
// be a character at all (no more than U+10FFFF), which 8-bit text is not
// in every fourth byte; in either form no unit is 0.
bool shows_wide_separators(std::string_view text, const wide_form& form)
{
    std::size_t separators = 0;
    std::size_t separator_bytes = 0;
    for (std::size_t at = 0; at + form.unit_size <= text.size(); at += form.unit_size) {
        std::uint32_t const value = unit_value(text.substr(at, form.unit_size), form.big_endian);
        if (value == 0 || value > 0x10FFFF)
            return false;
        if (!SEPARATORS[value & 0xFF])
            continue;
        ++separator_bytes;
        if (value <= 0xFF)
            ++separators;
    }
    return separators >= 2 && 2 * separators > separator_bytes;
}

// Whether every 0x00 byte of the text ends a name: it follows a byte of the
// name, and only more 0x00 bytes stand between it and the name's end. Then
// the 8-bit reading loses nothing but those bytes, as a C program's output
// of NUL-ended names has it, and the text is 8-bit whatever its layout.
// Wide text has a 0x00 inside a name or at the start of one: in a letter,
// or in a wide line end or space after another.
bool zeros_only_end_names(std::string_view text)
{
    for (std::size_t zero = text.find('\0'); zero != std::string_view::npos; zero = text.find('\0', zero)) {
        if (zero == 0 || is_separator(text[zero - 1]))
            return false;
        zero = text.find_first_not_of('\0', zero);
        if (zero == std::string_view::npos)
            return true;
        if (!is_separator(text[zero]))
            return false;
    }
    return true;
}

} // namespace

std::string_view wide_text_encoding(std::string_view file_bytes)
{
    for (const wide_form& form : WIDE_FORMS)
        if (file_bytes.starts_with(form.mark))
            return form.name;
    // Most lists hold no 0x00 at all; one scan for it spares them the
    // counting below.
    if (file_bytes.find('\0') == std::string_view::npos)
        return {};
    // Only what the 8-bit reading would take counts: junk after a Ctrl-Z
    // does not spoil a list that reads well.
    std::string_view const text = text_before_end_mark(file_bytes);
    if (zeros_only_end_names(text) && zeros_only_end_names(file_bytes))
        return {};
    for (const wide_form& form : WIDE_FORMS)
        if (shows_narrow_characters(text, form) || shows_wide_separators(wide_form_text(file_bytes, form), form))
            return form.name;
    return {};
}

std::string_view utf8_mark(std::string_view file_bytes)
{
    std::string_view const mark = "\xEF\xBB\xBF";
    return file_bytes.starts_with(mark) ? file_bytes.substr(0, mark.size()) : std::string_view();
}

bool load_map_list(std::string_view file_bytes, map_list& list)
{
    std::string_view const text = text_before_end_mark(file_bytes);
    list.text = file_bytes;
    // A 0x00 ends a name's text early; most lists hold none, and one scan
    // for it spares them a second look at every name.
    bool const holds_nul = text.find('\0') != std::string_view::npos;
    std::size_t at = skip_separators(text, 0);
    while (at < text.size()) {
        if (list.count == MAX_MAP_ENTRIES)
            return false;
        std::size_t const end = piece_end(text, at);
        std::size_t size = end - at;
        if (holds_nul)
            size = std::min(size, text.substr(at, size).find('\0'));
        list.slots[static_cast<std::size_t>(list.count++)] = {static_cast<std::uint32_t>(at),
                                                              static_cast<std::uint32_t>(size)};
        at = skip_separators(text, end);
    }
    return true;
}

std::size_t count_names(std::string_view file_bytes)
{
    std::string_view const text = text_before_end_mark(file_bytes);
    std::size_t names = 0;
    for (std::size_t at = skip_separators(text, 0); at < text.size(); at = skip_separators(text, piece_end(text, at)))
        ++names;
    return names;
}

void save_map_list(const map_list& list, std::string& out)
{
    // Measured first, then copied into place: appending a name at a time
    // checked the room each time.
    std::size_t size = out.size();
    for (int i = 0; i < list.count; ++i)
        size += list.slots[static_cast<std::size_t>(i)].size + 2;
    std::size_t at = out.size();
    out.resize(size);
    for (int i = 0; i < list.count; ++i) {
        std::string_view const name = entry_text(list, list.slots[static_cast<std::size_t>(i)]);
        name.copy(out.data() + at, name.size());
        at += name.size();
        out[at++] = '\r';
        out[at++] = '\n';
    }
}

bool is_written_in_order(std::string_view file_bytes)
{
    // The written form holds no 0x00 and no Ctrl-Z: found by the C
    // library's search, after which a name is whatever is not a separator.
    if (file_bytes.find('\0') != std::string_view::npos || file_bytes.find(END_OF_TEXT) != std::string_view::npos)
        return false;
    std::string_view previous;
    int names = 0;
    for (std::size_t at = 0; at < file_bytes.size(); ++names) {
        std::size_t const end = piece_end(file_bytes, at);
        std::string_view const name = file_bytes.substr(at, end - at);
        if (name.empty() || names == MAX_MAP_ENTRIES || file_bytes.substr(end, 2) != "\r\n" ||
            (names > 0 && compare_map_names(previous, name) >= 0))
            return false;
        previous = name;
        at = end + 2;
    }
    return true;
}
