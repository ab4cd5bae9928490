// kelvor's command line (to be written).
int main() { return 0; }
