// A program that asks advapi32 for random bits (RtlGenRandom), which
// Windows forwards to cryptbase.dll: the imports check must refuse it.
#include <windows.h>

#include <ntsecapi.h>

int main() {
  unsigned char bits[8];
  return RtlGenRandom(bits, sizeof bits) ? 0 : 1;
}
