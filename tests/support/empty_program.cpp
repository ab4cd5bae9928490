// A program that does nothing, linked as tosk is: the floor of a process
// start in the benchmarks (spawn_floor).
int main() {
  return 0;
}
