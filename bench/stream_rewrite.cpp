// The floor of a safe rewrite of a list far larger than its names: read
// allowedmaps.txt to its end through one small buffer, then write its first
// SIZE bytes (as many as the sorted list holds) to a new file, sync it,
// rename it over the list, sync the folder. Usage: stream_rewrite SIZE

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    static char kept[1 << 20];
    static char buffer[1 << 16];
    if (argc != 2)
        return 2;
    auto const wanted = static_cast<size_t>(strtoul(argv[1], nullptr, 10));
    if (wanted > sizeof kept)
        return 2;
    int const list = open("allowedmaps.txt", O_RDONLY);
    if (list < 0)
        return 1;
    size_t filled = 0;
    for (;;) {
        ssize_t const got = read(list, buffer, sizeof buffer);
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        size_t const taken = wanted - filled < static_cast<size_t>(got) ? wanted - filled : static_cast<size_t>(got);
        memcpy(kept + filled, buffer, taken);
        filled += taken;
    }
    close(list);
    int const folder = open(".", O_RDONLY | O_DIRECTORY);
    int const copy = open(".allowedmaps.txt.floor", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (folder < 0 || copy < 0 || write(copy, kept, filled) != static_cast<ssize_t>(filled) || fsync(copy) != 0 ||
        close(copy) != 0 || rename(".allowedmaps.txt.floor", "allowedmaps.txt") != 0 || fsync(folder) != 0)
        return 1;
    return 0;
}
