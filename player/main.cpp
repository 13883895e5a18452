#include <cstdio>

int main() {
  std::fputs("player: the start-up sequence is not built yet\n", stderr);
  return 0;
}
