#pragma once
// `velmor-pack bundle`: writes or lists the engine's bundle files. argv[0] is the command's own
// name ("bundle"); the return value is the process exit status.

int runBundleCommand(int argc, char **argv);
