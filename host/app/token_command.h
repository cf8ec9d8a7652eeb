// `smdhost token add|list --file FILE`: the tokens file kept by hand
// without ever writing a token or a hash by hand (docs/command-line.md).
#pragma once

namespace smd {

// `argv[0]` is "token". Returns the exit status: 0 done, 2 a usage error
// or a refusal (a name already there, a bad role or name, a bad file),
// 1 when the file cannot be written.
int RunTokenCommand(int argc, char** argv);

}  // namespace smd
