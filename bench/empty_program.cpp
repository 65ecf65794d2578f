// Baseline for the controller's timings: a Windows GUI program that ends at
// once. It must stay empty; anything added here flatters the ratios.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
