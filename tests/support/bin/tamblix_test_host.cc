// Placeholder until the scripted test host lands.
int main() { return 0; }
