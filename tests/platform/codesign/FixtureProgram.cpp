// A program that does nothing but wait, so that the code checks can look at it while it runs. It
// ends when its standard input closes.
#include <unistd.h>

int main()
{
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}
