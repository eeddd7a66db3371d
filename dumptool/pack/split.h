// The image splitter: breaks the pack image file named by image_file_name into one object
// file per block (.TB and the block kind's digit), one source file per procedure block
// with source (.TPL) and one text file per data file (.TDB), in the current folder.
// Every failure ends the program through fatal_abort.
#pragma once

void pack_split();

// Tests: the number of file names a split keeps in its table before it asks the folder
// whether a name is taken (a negative number: the usual number).
void split_name_limit_for_tests(int limit);
