// The DirectX step of the sample packages (directx/dxwebsetup.exe): writes how it was started
// (the sample game's facts: program, arguments, working folder) as JSON to the file named by
// VELQO_SAMPLE_DIRECTX_RECORD (default "sample_directx_record.json" in its working folder) and
// ends with 0. It installs nothing.
#include "sample_game.h"

int main(int argc, char** argv) {
  write_start_record("VELQO_SAMPLE_DIRECTX_RECORD", "sample_directx_record.json", argc, argv);
  return 0;
}
