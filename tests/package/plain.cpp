// A program linked as usual, without the post-link step: no load configuration.
int main() { return 0; }
