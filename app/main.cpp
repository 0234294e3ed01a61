// vozivezivu: plays a RAD module on the emulated FM chip (placeholder entry point).
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::printf("\nSyntax:\n");
    std::printf("VOZIVEZIVU filename\n");
    std::printf("\n\"filename\" HAS to be a valid DORIVU module!\n");
    return 1;
  }
  return 0;
}
