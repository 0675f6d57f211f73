// The option words of the image library's writers (kez/README.md, "Options"),
// by the file type's short name: what the export dialog lists beside its
// Options field.
#pragma once

// The words, blank-separated, with their values' ranges; null for a type
// whose writer takes none.
const char* writerOptionWords(const char* shortName);
