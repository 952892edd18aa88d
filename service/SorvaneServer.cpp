// Program entry (being filled in).
int main() { return 0; }
