// Plays another program that holds a file for a moment, as a virus scanner
// or an editor does on Windows: it keeps the file open without letting it be
// moved or deleted.
//
// Usage: hold_file FILE MARKER MILLISECONDS [PATTERN]
//
// Creates MARKER once it holds FILE, so that a test knows without guessing
// when the hold has begun. With PATTERN, it then waits until a file whose
// name matches it shows up (a run's temporary file, proving the run got that
// far) before it counts MILLISECONDS; then it lets go. Exit status: 0 when
// FILE's name still led to the held file at the end, 2 when another file had
// taken its name, 3 when PATTERN never matched, 1 when something failed.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD PATTERN_WAIT_MS = 60'000;

std::wstring widen(const char* text)
{
    int const size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

int fail(const char* doing)
{
    static_cast<void>(std::fprintf(stderr, "hold_file: %s: Windows error %lu\n", doing, GetLastError()));
    return 1;
}

bool same_file(HANDLE held, const std::wstring& name)
{
    HANDLE const now = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (now == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    bool const same = GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(now, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(now);
    return same;
}

bool pattern_matches(const std::wstring& pattern)
{
    WIN32_FIND_DATAW found{};
    HANDLE const search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        static_cast<void>(std::fputs("usage: hold_file FILE MARKER MILLISECONDS [PATTERN]\n", stderr));
        return 1;
    }
    std::wstring const name = widen(argv[1]);
    // Reading and writing are shared, as most programs that only look at a
    // file share them; deleting, and so renaming, is not.
    HANDLE const held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return fail("cannot open the file");
    HANDLE const marker =
        CreateFileW(widen(argv[2]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return fail("cannot create the marker");
    CloseHandle(marker);

    if (argc == 5) {
        std::wstring const pattern = widen(argv[4]);
        ULONGLONG const start = GetTickCount64();
        while (!pattern_matches(pattern)) {
            if (GetTickCount64() - start > PATTERN_WAIT_MS)
                return 3;
            Sleep(1);
        }
    }
    Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    bool const still_there = same_file(held, name);
    CloseHandle(held);
    return still_there ? 0 : 2;
}
