// The floor of a run that finds nothing to write: open allowedmaps.txt, read
// it whole, close it. No lock, no checks; the whole-run comparison measures
// mapsort on an already sorted list against it.

#include <fcntl.h>
#include <unistd.h>

int main()
{
    static char bytes[1 << 20];
    int const list = open("allowedmaps.txt", O_RDONLY);
    if (list < 0)
        return 1;
    ssize_t const size = read(list, bytes, sizeof bytes);
    return size < 0 || close(list) != 0 ? 1 : 0;
}
