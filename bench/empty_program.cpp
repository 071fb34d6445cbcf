// A program that does nothing, linked like the tool: what starting and
// ending a process costs, printed beside the whole-run comparison's figures.
int main() {}
