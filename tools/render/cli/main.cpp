// kev3d-render: renders a scene through the host and the 3D provider to a sound file
// with a PNG plot beside it. Without arguments it renders the built-in demo.
//
// Exit status: 0 rendered (also with a clipping warning), --help, --version;
// 1 bad input (files, options, scene); 2 the render failed; 128 + N stopped by signal N.
// A batch exits with the worst status of its scenes.
#include "tools/render/cli/command_line.h"

int main(int argc, char** argv) { return render::tool_main(argc, argv); }
