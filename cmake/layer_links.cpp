// Linked with every object of the core, world and network libraries and nothing else
// but the standard libraries: that it links at all is the check (cmake/layers.cmake).
int main() { return 0; }
