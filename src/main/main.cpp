#include "shell_main.h"

int main(int argc, char** argv) { kovra::shell_main(argc, argv); }
