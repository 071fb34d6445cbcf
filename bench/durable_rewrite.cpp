// The floor of any safe rewrite of allowedmaps.txt: read it, write the same
// bytes to a new file, sync it, rename it over the list, sync the folder.
// No checks, no sorting; the whole-run comparison measures mapsort against it.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main()
{
    static char bytes[1 << 20];
    int const list = open("allowedmaps.txt", O_RDONLY);
    if (list < 0)
        return 1;
    ssize_t const size = read(list, bytes, sizeof bytes);
    close(list);
    int const folder = open(".", O_RDONLY | O_DIRECTORY);
    int const copy = open(".allowedmaps.txt.floor", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (size < 0 || folder < 0 || copy < 0 || write(copy, bytes, static_cast<size_t>(size)) != size ||
        fsync(copy) != 0 || close(copy) != 0 || rename(".allowedmaps.txt.floor", "allowedmaps.txt") != 0 ||
        fsync(folder) != 0)
        return 1;
    return 0;
}
