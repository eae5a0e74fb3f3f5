// two_files - what the two files of two_files.cpp call of each other

#ifndef TWO_FILES_HPP
#define TWO_FILES_HPP

using handler = void (*)(int);

// In two_files_other.cpp: it keeps the handler it is given in its own slot,
// and calls through that slot.
void hand_over(handler h);
void call_over(int value);
// In two_files.cpp.
void wave(int value);

#endif
