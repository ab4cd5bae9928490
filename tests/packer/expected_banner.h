// The fixed texts around every kelvor run, word for word as the program
// prints them: the banner, the usage text and the script messages, in
// French and English. Literal, so that a test catches any byte changed.
#pragma once

#include <string>

namespace expected {

// The version is the build's, the one --version prints.
const std::string BANNER = "\n\n\nKELVOR " KELVOR_VERSION
                           "  Compacteur de fichiers en volumes"
                           "\nAuteurs : les d\x82veloppeurs de kelvor"
                           "\nLibre de droits : usage, copie et modification permis\n";
const std::string BANNER_EN = "\n\n\nKELVOR " KELVOR_VERSION
                              "  Packs files into volumes"
                              "\nAuthors: the kelvor developers"
                              "\nNo rights reserved: anyone may use, copy and change it\n";
const std::string USAGE =
    "\nSyntaxe:\n\tkelvor  c|d  [<script>[.TXT]]  [/m<number>]  [<name>] /e"
    "\n\t\tc          : packing"
    "\n\t\td          : unpacking"
    "\n\t\t<script>   : script-text with filepath each line"
    "\n\t\t<nombre>   : target drive space"
    "\n\t\t<nom>      : filename (full if unpacking)\n"
    "\n\t\t/e         : english unpacking messages\n";
const std::string USAGE_EN =
    "\nUsage:\n\tkelvor  c|d  [<script>[.TXT]]  [/m<number>]  [<name>] /e"
    "\n\t\tc          : pack the files a script lists"
    "\n\t\td          : unpack one volume"
    "\n\t\t<script>   : a text file naming the files to pack, one path per line"
    "\n\t\t<number>   : the size of each volume in bytes, the space on one disk"
    "\n\t\t<name>     : the volumes' base name (for d: the volume's full name)\n"
    "\n\t\t/e         : messages in English\n";
const std::string SCRIPT_NOT_FOUND = "\nErreur : fichier de script introuvable...\n";
const std::string SCRIPT_NOT_FOUND_EN = "\nError : script file not found...\n";
const std::string NO_SCRIPT_NAME = "\nIndiquez le nom du fichier de script...\n";
const std::string NO_SCRIPT_NAME_EN = "\nGive the name of the script file...\n";

}  // namespace expected
