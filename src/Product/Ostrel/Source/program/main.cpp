// quillmere_Trial: the game program. Run it in a game folder (the folder
// that holds system.qvt and the other packages).

#include "program/Startup.h"

int main(int argc, char** argv)
{
    return Ostrel::programMain(argc, argv);
}
