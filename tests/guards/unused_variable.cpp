// Must not compile in a build whose warnings are errors.
int answer() {
  int unused = 1;
  return 42;
}
