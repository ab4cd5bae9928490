// The message table in French and English, the banner and the usage text.
// Texts are code page 437 bytes (0x85 is "a" grave, 0x82 "e" acute); a hex
// escape is closed by splitting the literal where a hex digit follows.
#include "messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/names.h"
#include "platform/platform.h"
#include "version.h"

// Holds the texts shown to the user in French and English and writes them out. An enum value picks
// a table row, the console's language picks the form, FormatText fills in the values, and the
// Console's platform functions write the bytes. The functions without a Console take theirs from
// GlobalConsole: the calling thread's own if one is set, otherwise one built from english,
// messages_to_error and run_file. These globals are read again at each call, so language and
// stream must be set before the first text that depends on them. Host names need HostToConsole
// before they enter a text.
int english = 0;  // transition: GlobalConsole's language

namespace {

// One text in both languages. The two forms need the same number of "%s" in the same order,
// because FormatText fills them by position and does not know which language it was given. A
// translation that swaps two values would show them in each other's place.
struct MessageForms {
  const char* french;
  const char* english;
};

// In the order of enum Message.
constexpr MessageForms MESSAGE_TABLE[] = {
    {"\n\n\nFichier suivant...\n\n\n", "\n\n\nNext file...\n\n\n"},
    {"\nErreur dans TOSK.EXE", "\nError in TOSK.EXE"},
    {"\nFichier \x85 d\x82"
     "compacter introuvable...",
     "\nFile to unpack not found..."},
    {"\nDecompactage de ", "\nUnpacking "},
    {"\nErreur : il manque le d\x82"
     "but du fichier",
     "Error : file previous part not found"},
    {"\nErreur : fichier de script introuvable...\n", "\nError : script file not found...\n"},
    {"\nIndiquez le nom du fichier de script...\n", "\nGive the name of the script file...\n"},
    {"\nErreur : \x82"
     "criture impossible : %s (%s)\n",
     "\nError: cannot write %s (%s)\n"},
    {"\nErreur : nom trop long : %s\n", "\nError: name too long: %s\n"},
    {"\nErreur : fichier %s endommag\x82 (%s)\n", "\nError: damaged file %s (%s)\n"},
    {"\nErreur : nom refus\x82 hors du r\x82pertoire : %s\n",
     "\nError: name refused, it leads outside the directory: %s\n"},
    {"\nErreur : nom r\x82serv\x82 aux fichiers de kelvor : %s\n",
     "\nError: name reserved for kelvor's own files: %s\n"},
    {"\nErreur : lecture impossible : %s (%s)\n", "\nError: cannot read %s (%s)\n"},
    {"\nArr\x88t demand\x82 (ESC).\n", "\nStopped (ESC).\n"},
    // Whole sets (x, t, l):
    {"Restitu\x82 : %s\n", "Restored: %s\n"},
    {"Intact : %s\n", "Checked: %s\n"},
    {"Fichier existant conserv\x82 : %s\n", "Existing file kept: %s\n"},
    {"Fichiers : %s\n", "Files: %s\n"},
    {"Octets compact\x82s : %s, restitu\x82s : %s\n", "Bytes packed: %s, restored: %s\n"},
    {"Structure intacte ; contenu non v\x82rifi\x82 : pas de manifeste.\n",
     "Structure intact; contents not checked (no manifest).\n"},
    {"Intact : chaque fichier correspond au manifeste.\n",
     "Intact: every file matches the manifest.\n"},
    {"Le jeu n'est pas intact : %s probl\x8Ame(s).\n",
     "The set is damaged or incomplete: %s problem(s).\n"},
    {"\rVolume %s, %s fichier(s)", "\rVolume %s, %s file(s)"},
    // Packing checks.
    {"\nErreur : script %s refus\x82, aucun volume \x82"
     "crit\n",
     "\nError: script %s refused; no volume written\n"},
    // Unpacking safety.
    {"\nErreur : un autre kelvor travaille dans ce r\x82pertoire (%s)\n",
     "\nError: another kelvor run is working in this directory (%s)\n"},
    {"\nErreur : %s est un volume du jeu, il n'est pas remplac\x82\n",
     "\nError: %s is a volume of the set and is not overwritten\n"},
    {"\nErreur : TOSK a \x82"
     "chou\x82 sur %s (%s)\n",
     "\nError: TOSK failed on %s (%s)\n"},
    {"kelvor: %s fichier(s), %s volume(s), %s octets lus, %s octets \x82"
     "crits\n",
     "kelvor: %s file(s), %s volume(s), %s bytes in, %s bytes out\n"},
    // Restoring what is left of a damaged set.
    {"Partie lisible conserv\x82"
     "e : %s\n",
     "Readable part kept: %s\n"},
    {"Non restitu\x82 : %s : %s\n", "Not restored: %s: %s\n"},
    {"Restitu\x82s : %s fichier(s), non restitu\x82s : %s\n",
     "Restored: %s file(s), not restored: %s\n"},
    {"\nArr\x88t demand\x82 (signal %s).\n", "\nStopped (signal %s).\n"},
    // Packing a tree.
    {"\nErreur : fichiers de %s refus\x82s, aucun volume \x82"
     "crit\n",
     "\nError: files below %s refused; no volume written\n"},
    // t with patterns.
    {"Structure intacte pour %s fichier(s) choisi(s) ; contenu non v\x82rifi\x82 : pas de "
     "manifeste.\n",
     "Structure intact for %s chosen file(s); contents not checked (no manifest).\n"},
    {"Intact : %s fichier(s) choisi(s), chacun conforme au manifeste.\n",
     "Intact: %s chosen file(s), each matches the manifest.\n"},
    // x's summary.
    {"kelvor: %s fichier(s), %s volume(s), %s octets restitu\x82s, v\x82rifi\x82s avec %s\n",
     "kelvor: %s file(s), %s volume(s), %s bytes restored, checked against %s\n"},
    {"kelvor: %s fichier(s), %s volume(s), %s octets restitu\x82s, sans manifeste pour les "
     "v\x82rifier\n",
     "kelvor: %s file(s), %s volume(s), %s bytes restored, no manifest to check them against\n"},
};

// The enum value is the row index, so a missing or extra row stops the build here. Only the count
// is checked: two rows in the wrong order still compile and print each other's text.
// ExtractSummary has to be the last enumerator for the check to hold, so a message added after it
// must be named here instead.
static_assert(sizeof MESSAGE_TABLE / sizeof MESSAGE_TABLE[0] ==
              static_cast<int>(Message::ExtractSummary) + 1);

// In the order of enum Reason.
constexpr MessageForms REASON_TABLE[] = {
    {"", ""},
    {"fin au milieu d'un en-t\x88te d'entr\x82"
     "e",
     "ends inside an entry header"},
    {"entr\x82"
     "e marqu\x82"
     "e \x85 la fois suite et d\x82"
     "but",
     "entry marked both as a continuation and as continued"},
    {"longueur de nom invalide", "bad name length"},
    {"fin au milieu d'un nom", "ends inside a name"},
    {"nom sans terminaison", "name without its terminating zero byte"},
    {"nom vide", "empty name"},
    {"fin au milieu d'une longueur", "ends inside a length"},
    {"longueur n\x82gative", "negative length"},
    {"donn\x82"
     "es incompl\x8A"
     "tes",
     "data cut short"},
    {"suite de fichier hors de la premi\x8A"
     "re entr\x82"
     "e",
     "continuation that is not the first entry"},
    {"entr\x82"
     "e apr\x8A"
     "s un fichier coup\x82",
     "entry after a file that continues in the next volume"},
    {"erreur de lecture", "read error"},
    {"%s : %s", "%s : %s"},
    {"entr\x82"
     "e %s : %s",
     "entry %s : %s"},
    {"plus de 2 Gio, plus qu'une entr\x82"
     "e n'en contient",
     "over 2 GiB, more than an entry holds"},
    {"lecture du fichier de travail _ : %s", "reading the work file _: %s"},
    {"il finit trop t\x93t", "it ended early"},
    {"code inconnu (c, d, x, t ou l)", "unknown code (c, d, x, t or l)"},
    {"indiquez le volume", "no volume named"},
    {"option inconnue", "unknown option"},
    {"avertissement : option inconnue, ignor\x82"
     "e",
     "warning: unknown option, ignored"},
    {"avertissement : taille %s, la suite (%s) est ignor\x82"
     "e",
     "warning: size %s, the rest (%s) is ignored"},
    {"avertissement : aucune taille lue : un fichier par volume",
     "warning: no size read: one file per volume"},
    {"remarque : taille %s : un fichier par volume", "note: size %s: one file per volume"},
    {"remarque : taille %s, sous la plus petite entr\x82"
     "e (%s octets) : un fichier par volume",
     "note: size %s, below the smallest entry (%s bytes): one file per volume"},
    {"une valeur doit suivre", "a value must follow"},
    {"valeur refus\x82"
     "e",
     "value refused"},
    {"pas une option du code %s", "not an option of the code %s"},
    {"pas avec /m", "cannot be given together with /m"},
    // Whole sets (x, t, l):
    {"volume manquant (volumes trouv\x82s : %s)", "volume missing (volumes found: %s)"},
    {"volume illisible (%s)", "volume unreadable (%s)"},
    {"octet %s, entr\x82"
     "e %s",
     "byte %s, entry %s"},
    {"suite absente au d\x82"
     "but du volume suivant",
     "continuation missing at the start of the next volume"},
    {"le volume suivant commence par la suite d'un autre fichier : %s",
     "the next volume starts with the continuation of another file: %s"},
    {"suite sans d\x82"
     "but de fichier",
     "continuation with no first part"},
    {"flux compact\x82 coup\x82 au milieu d'une r\x82"
     "f\x82rence",
     "compressed stream ends inside a reference"},
    {"flux compact\x82 fini par un octet d'indicateurs seul",
     "compressed stream ends with a flag byte and no item"},
    {"flux compact\x82 sans le dernier octet annonc\x82",
     "compressed stream lacks a literal its last flag byte announces"},
    {"contenu diff\x82rent du manifeste", "content differs from the manifest"},
    {"absent du manifeste", "not in the manifest"},
    {"list\x82 dans le manifeste mais absent du jeu", "listed in the manifest but not in the set"},
    {"manifeste illisible (%s)", "manifest unreadable (%s)"},
    {"manifeste, ligne %s : %s", "manifest, line %s: %s"},
    {"r\x82pertoire d\x82j\x85 utilis\x82 par un autre kelvor",
     "directory in use by another kelvor run"},
    {"chemin refus\x82 : %s", "path refused: %s"},
    {"passe par un lien : %s", "goes through a link: %s"},
    {"n'est pas un r\x82pertoire : %s", "not a directory: %s"},
    {"est un r\x82pertoire", "is a directory"},
    {"fichier prot\x82g\x82 (un volume, le manifeste ou un fichier de kelvor)",
     "protected file (a volume, the manifest or one of kelvor's own files)"},
    {"premier volume introuvable%s", "first volume not found%s"},
    {"aucun num\x82ro de volume", "no volume number"},
    {"m\x88me volume que %s", "same volume as %s"},
    {"volume d'un autre jeu que %s", "volume of a different set from %s"},
    {"n'est pas le premier volume (.0)", "not the first volume (.0)"},
    {"incomplet, non restitu\x82", "incomplete, not restored"},
    {"nom refus\x82 hors du r\x82pertoire", "name refused, outside the directory"},
    {"nom r\x82serv\x82 aux fichiers de kelvor", "name reserved for kelvor's own files"},
    {", %s Mo   ", ", %s MB   "},
    // Floppy formats and images (0x88 is "e" circumflex):
    {"taille de disque inconnue (en Ko : %s)", "unknown disk size (in KB: %s)"},
    {"nom DOS impossible dans une image (1 \x85 8 lettres, chiffres ou "
     "! # $ % & ' ( ) - @ ^ _ ` { } ~, et pas un nom de p\x82riph\x82rique)",
     "not a DOS name for an image (1 to 8 letters, digits or "
     "! # $ % & ' ( ) - @ ^ _ ` { } ~, and not a device name)"},
    {"une image porte les volumes 0 \x85 999 seulement", "an image holds volumes 0 to 999 only"},
    {"trop grand pour un disque de %s Ko (%s octets)", "too large for a %s KB disk (%s bytes)"},
    {"lecture impossible (%s)", "cannot read (%s)"},
    {"\x82"
     "criture impossible (%s)",
     "cannot write (%s)"},
    {"introuvable : installez le paquet Debian %s", "not found: install the Debian package %s"},
    {"%s ne peut pas d\x82marrer (%s)", "%s cannot be started (%s)"},
    {"\x82"
     "chec de %s : %s",
     "%s failed: %s"},
    {"%s a fini avec le statut %s", "%s ended with status %s"},
    {"%s arr\x88t\x82 par le signal %s", "%s ended by signal %s"},
    {"aucun fichier volume (NOM.N) dans le r\x82pertoire racine de l'image",
     "no volume file (NAME.N) in the image's root directory"},
    {"plusieurs fichiers volume dans l'image : %s", "several volume files in the image: %s"},
    {"trop grand pour une image : %s n'y tient pas sur un disque de %s Ko",
     "too large for an image: %s does not fit it on a %s KB disk"},
    {"l'image ne rend pas le volume %s \x85 l'identique",
     "the image does not give back %s unchanged"},
    {"demande --disk TAILLE", "needs --disk SIZE"},
    {"nom que %s lirait autrement que comme un nom ($, `, ~, @@...), et /dev/fd manque",
     "a name %s would read as more than a name ($, `, ~, @@...), and /dev/fd is missing"},
    // Packing on threads:
    {"seulement avec -j", "only with -j"},
    {"pas de nom de jeu avant le premier point (les volumes seraient .0, .1, ...)",
     "no set name before the first dot (the volumes would be .0, .1, ...)"},
    // Packing checks, and the causes under a DOS message.
    {"c'est un r\x82pertoire", "it is a directory"},
    {"pas un fichier ordinaire (tube, p\x82riph\x82rique...)",
     "not a regular file (a FIFO, a device...)"},
    {"plus de 64 Mio", "over 64 MiB"},
    {"nom enregistr\x82 %s trop long (81 octets au plus)",
     "stored name %s too long (81 bytes at most)"},
    {"nom enregistr\x82 %s refus\x82 (hors du r\x82pertoire, ou r\x82serv\x82)",
     "stored name %s refused (outside the directory, or reserved)"},
    {"avertissement : caract\x8Are sans forme en page de code 437, restitu\x82 sous %s",
     "warning: a character with no code page 437 form, restored as %s"},
    {"avertissement : un octet nul finit l'\x82l\x82ment, la suite (%s) est ignor\x82"
     "e",
     "warning: a NUL byte ends the item, the rest (%s) is ignored"},
    {"avertissement : commence par un octet nul, ignor\x82",
     "warning: begins with a NUL byte, ignored"},
    {"enregistr\x82 sous %s, comme %s", "stored as %s, the same name as %s"},
    {"enregistr\x82 sous %s, un r\x82pertoire de %s",
     "stored as %s, which %s needs as a directory"},
    {"c'est %s, \x82"
     "crit par ce compactage",
     "it is %s, written by this run"},
    {"c'est le fichier de travail _", "it is the work file _"},
    {"%s", "%s"},
    {"suppression impossible (%s)", "cannot remove (%s)"},
    {"introuvable \x85 c\x93t\x82 de kelvor et dans PATH", "not found beside kelvor or on PATH"},
    {"tosk a fini avec le statut %s", "tosk ended with status %s"},
    {"tosk arr\x88t\x82 par le signal %s", "tosk ended by signal %s"},
    {"avertissement : %s octets, plus que la taille vis\x82"
     "e %s, \x85 cause de",
     "warning: %s bytes, over the target size %s, because of"},
    {"avertissement : taille %s, sous chaque entr\x82"
     "e (la plus petite : %s octets) : %s volume(s) la d\x82passent",
     "warning: size %s, below every entry (the smallest: %s bytes): %s volume(s) outgrow it"},
    {"chemin avec des caract\x8Ares de contr\x93le", "path with control characters"},
    {"avertissement : %s fichier(s) d'un jeu pr\x82"
     "c\x82"
     "dent de ce nom mis de c\x93t\x82 sous NOM~",
     "warning: %s file(s) of an earlier set of this name moved aside as NAME~"},
    {"avertissement : un fichier de ce nom \x82tait l\x85, le fichier de travail le remplace",
     "warning: a file of this name was already here; the work file replaces it"},
    // Unpacking safety.
    {"ce n'est pas un fichier ordinaire", "not a regular file"},
    {"statut de sortie %s", "exit status %s"},
    {"arr\x88t\x82 par le signal %s", "ended by signal %s"},
    {"son fichier temporaire a \x82t\x82 supprim\x82 ou remplac\x82 pendant l'\x82"
     "criture",
     "its temporary file was removed or replaced while it was written"},
    {"restaurez d'abord %s", "restore %s first"},
    {"restaurez d'abord le volume qui le pr\x82"
     "c\x82"
     "de",
     "restore the volume before it first"},
    // Arguments.
    {"une valeur doit suivre, pas une option (un nom commen\x87"
     "ant par - : ./NOM)",
     "a value must follow, not an option (a name beginning with -: ./NAME)"},
    {"avertissement : ignor\x82, un nom donn\x82 plus loin prend sa place",
     "warning: ignored, a name given later takes its place"},
    {"c'est un r\x82pertoire ; c lit un script, une liste de fichiers, "
     "qui se fait ainsi : find %s -type f > %s ; ou bien : c --from %s",
     "it is a directory; c reads a script, a list of files, made with: find %s -type f > %s; "
     "or give c --from %s"},
    // Restoring what is left of a damaged set, chosen files, times and modes.
    {"lecture reprise \x85 l'octet %s", "reading resumes at byte %s"},
    {"aucun fichier du jeu ne correspond \x85 ce motif", "no file of the set matches this pattern"},
    {"taille diff\x82rente de celle de %s", "size differs from %s"},
    {"contenu diff\x82rent de %s", "content differs from %s"},
    {"ligne %s illisible", "line %s cannot be read"},
    {"date ou droits non r\x82tablis (%s)", "time or mode not set (%s)"},
    {"%s fichier(s) temporaire(s) d'une ex\x82"
     "cution tu\x82"
     "e supprim\x82(s)",
     "%s temporary file(s) of a killed run removed"},
    {"%s t\x83"
     "che(s) lanc\x82"
     "e(s) sur %s demand\x82"
     "e(s) (%s)",
     "%s of %s threads started (%s)"},
    {"le flux \x82"
     "crit ne se d\x82"
     "compacte pas en entier",
     "the stream written does not expand back in full"},
    // Packing a tree.
    {"seulement avec --from", "only with --from"},
    {"lien symbolique, non suivi (-L le suit)", "symbolic link, not followed (-L follows it)"},
    {"nom hors UTF-8 : sa forme en page de code 437 est inconnue",
     "name not in UTF-8: its code page 437 form is unknown"},
    {"caract\x8Are sans forme en page de code 437 dans le nom",
     "a character with no code page 437 form in the name"},
    {"barre oblique inverse dans le nom : restitu\x82"
     "e comme s\x82paration de r\x82pertoires",
     "backslash in the name: it would be restored as a directory separator"},
    {"blanc dans le nom : un script ne peut pas le porter (--write-script)",
     "blank in the name: a script cannot hold it (--write-script)"},
    {"existe d\x82j\x85, non remplac\x82 (--write-script)",
     "already exists, not replaced (--write-script)"},
    {"--write-script : les \x82l\x82ments d'un script ne nommeraient pas ces fichiers "
     "d'ici ; donnez le r\x82pertoire, sans blanc, sous la forme NOM, ./NOM, ../NOM, /NOM ou A/NOM",
     "--write-script: a script's items could not name these files from here; "
     "give the directory, without blanks, as NAME, ./NAME, ../NAME, /NAME or A/NAME"},
    {"avertissement : ce motif ne laisse aucun fichier de c\x93t\x82",
     "warning: this pattern leaves no file out"},
    {"script de %s \x82l\x82ment(s) \x82"
     "crit",
     "script of %s item(s) written"},
    {"m\x82moire insuffisante", "out of memory"},
    {"modifi\x82 pendant l'ex\x82"
     "cution",
     "changed during the run"},
    // Restoring: a file the set contradicts, and joins without a record.
    {"avertissement : date %s de %s impossible sur un fichier, non appliqu\x82"
     "e",
     "warning: time %s in %s cannot be set on a file, not applied"},
    {"%s ; rien n'est mis sous son nom", "%s; nothing put under its name"},
    {"%s ; conserv\x82 sous le nom %s", "%s; kept as %s"},
    {"avertissement : pas d'enregistrement du d\x82"
     "but (_.part) : ce d\x82"
     "but n'a pas \x82t\x82 \x82"
     "crit par la restitution de kelvor ; la suite y est jointe telle quelle",
     "warning: no record of its first part (_.part): that part was not made by kelvor's "
     "restore; the continuation is joined to it as it stands"},
    {"ce fichier existe, mais un \x82l\x82ment de script ne peut pas contenir de blanc : "
     "ses morceaux ont \x82t\x82 lus comme des fichiers \x85 part ; c --from REP accepte ces noms",
     "this file exists, but a script item cannot hold blanks: its pieces were read as separate "
     "files; c --from DIR takes such names"},
    // Floppy images of other formats.
    {"image de disquette illisible (%s)", "cannot be read as a floppy image (%s)"},
    {"trop grand pour une image de disquette (%s octets au plus)",
     "too large for a floppy image (%s bytes at most)"},
    {"secteur %s illisible (%s)", "sector %s cannot be read (%s)"},
    // Sets inside archives.
    {"archive illisible (%s)", "cannot be read as an archive (%s)"},
    {"archive trop grande (%s membres, %s octets au plus)",
     "archive too large (%s members, %s bytes at most)"},
    {"avertissement : nom hors de l'archive, ignor\x82",
     "warning: name outside the archive, ignored"},
    {"avertissement : un autre membre porte ce nom, ignor\x82",
     "warning: another member has this name, ignored"},
    {"aucun jeu dans l'archive (pas de volume 0)", "no set in the archive (no volume 0)"},
    {"plusieurs jeux dans l'archive : %s", "several sets in the archive: %s"},
    // scan.
    {"entier", "whole"},
    {"incomplet", "incomplete"},
    {"endommag\x82", "damaged"},
    {"%s volume(s), %s fichier(s)", "%s volume(s), %s file(s)"},
    {"manifeste", "manifest"},
    {"sans manifeste", "no manifest"},
    {"manquant", "missing"},
    {"aucun jeu trouv\x82", "no set found"},
    // Packing a real tree.
    {"laiss\x82 de c\x93t\x82 : %s", "skipped: %s"},
    {"%s fichier(s) laiss\x82(s) de c\x93t\x82 (--skip-unstorable)",
     "%s file(s) skipped (--skip-unstorable)"},
    {"--skip-unstorable laisse de c\x93t\x82 ce que les volumes ne peuvent pas porter et "
     "compacte le reste ; -L suit les liens symboliques ; --exclude MOTIF laisse de c\x93t\x82 "
     "ce qu'il d\x82signe",
     "--skip-unstorable leaves out what the volumes cannot hold and packs the rest; "
     "-L follows symbolic links; --exclude PATTERN leaves out what it matches"},
    {"lien symbolique vers rien (%s)", "symbolic link to nothing (%s)"},
    {"lien symbolique vers un r\x82pertoire qui le contient (une boucle)",
     "symbolic link to a directory that holds it (a loop)"},
    {"enregistr\x82 sous %s, sous %s, qui est un fichier",
     "stored as %s, below %s, which is a file"},
};

// The same check for the reasons, with BelowStoredFile as the last enumerator. A new reason needs
// its enumerator and its row at the same position, and this line has to name the new last one if
// it goes at the end.
static_assert(sizeof REASON_TABLE / sizeof REASON_TABLE[0] ==
              static_cast<int>(Reason::BelowStoredFile) + 1);

// The version is joined to the text at compile time by literal concatenation, so KELVOR_VERSION
// must be a macro that expands to a string literal. The text goes out through PrintText without
// FormatText, so a "%s" placed in it would be printed as it stands.
constexpr MessageForms BANNER = {
    "\n\n\nKELVOR " KELVOR_VERSION
    "  Compacteur de fichiers en volumes"
    "\nAuteurs : les d\x82veloppeurs de kelvor"
    "\nLibre de droits : usage, copie et modification permis\n",
    "\n\n\nKELVOR " KELVOR_VERSION
    "  Packs files into volumes"
    "\nAuthors: the kelvor developers"
    "\nNo rights reserved: anyone may use, copy and change it\n",
};

// The added codes and options, after the DOS usage text.
constexpr MessageForms ADDED_USAGE = {
    "\n\tAutres codes et options :"
    "\n\t\tkelvor x VOLUME... [-C REP] [-k] [-q]  : restaurer un jeu entier"
    "\n\t\tkelvor t VOLUME... [-q]               : tester un jeu, sans rien \x82"
    "crire"
    "\n\t\tkelvor l VOLUME... [--json]           : lister un jeu"
    "\n\t\tkelvor scan CHEMIN... [--json]        : trouver les jeux (r\x82pertoires, images, "
    "archives)"
    "\n\t\t  x, t, l : [MOTIF...] [--lower]  x : [-O|--to-stdout]  x, t, l : [--salvage]"
    "\n\t\tkelvor d [VOLUME] -C REP              : restaurer sous REP"
    "\n\t\tkelvor c SCRIPT [NOM] [-j N] [--disk KO] [-n|--dry-run] [--image]"
    "\n\t\t         [--manifest] [-q] [--best] [--store-incompressible]"
    "\n\t\tkelvor c --from REP [NOM] [--exclude MOTIF]... [--write-script FICHIER]"
    "\n\t\t         [--skip-unstorable] [-L|--dereference]"
    "\n\t\t         : un arbre sans script, avec les options de c SCRIPT"
    "\n\t\t--lang=en|fr : anglais (comme /e) ou fran\x87"
    "ais     --  : fin des options"
    "\n\t\t--help, --version\n",
    "\n\tOther codes and options:"
    "\n\t\tkelvor x VOLUME... [-C DIR] [-k] [-q]  : restore a whole set"
    "\n\t\tkelvor t VOLUME... [-q]               : test a whole set, writing nothing"
    "\n\t\tkelvor l VOLUME... [--json]           : list a set"
    "\n\t\tkelvor scan PATH... [--json]          : find the sets (directories, images, archives)"
    "\n\t\t  x, t, l: [PATTERN...] [--lower]  x: [-O|--to-stdout]  x, t, l: [--salvage]"
    "\n\t\tkelvor d [VOLUME] -C DIR              : restore below DIR"
    "\n\t\tkelvor c SCRIPT [NAME] [-j N] [--disk KB] [-n|--dry-run] [--image]"
    "\n\t\t         [--manifest] [-q] [--best] [--store-incompressible]"
    "\n\t\tkelvor c --from DIR [NAME] [--exclude PATTERN]... [--write-script FILE]"
    "\n\t\t         [--skip-unstorable] [-L|--dereference]"
    "\n\t\t         : a tree without a script, with the options of c SCRIPT"
    "\n\t\t--lang=en|fr : English (same as /e) or French   --  : end of the options"
    "\n\t\t--help, --version\n",
};

// The DOS usage text: the French form mixes in the English lines the DOS
// program always printed.
constexpr MessageForms USAGE_TEXT = {
    "\nSyntaxe:\n\tkelvor  c|d  [<script>[.TXT]]  [/m<number>]  [<name>] /e"
    "\n\t\tc          : packing"
    "\n\t\td          : unpacking"
    "\n\t\t<script>   : script-text with filepath each line"
    "\n\t\t<nombre>   : target drive space"
    "\n\t\t<nom>      : filename (full if unpacking)\n"
    "\n\t\t/e         : english unpacking messages\n",
    "\nUsage:\n\tkelvor  c|d  [<script>[.TXT]]  [/m<number>]  [<name>] /e"
    "\n\t\tc          : pack the files a script lists"
    "\n\t\td          : unpack one volume"
    "\n\t\t<script>   : a text file naming the files to pack, one path per line"
    "\n\t\t<number>   : the size of each volume in bytes, the space on one disk"
    "\n\t\t<name>     : the volumes' base name (for d: the volume's full name)\n"
    "\n\t\t/e         : messages in English\n",
};

// Every choice of language for a table text or long text passes through here. It returns the
// literal's own pointer, which stays valid for the whole run, so callers neither copy nor free it.
const char* InLanguage(const Console& console, const MessageForms& forms) {
  return console.english ? forms.english : forms.french;
}

}  // namespace

// The cast is not range-checked: the value must be an enumerator that has a row, and the
// enumerators must count up from 0 without gaps. The text returned still holds its "%s" marks.
const char* MessageText(const Console& console, Message message) {
  return InLanguage(console, MESSAGE_TABLE[static_cast<int>(message)]);
}

// Indexes REASON_TABLE under the same conditions as MessageText does its own table. Nothing is
// allocated on the way, which PrintOutOfMemory relies on.
const char* ReasonText(const Console& console, Reason reason) {
  return InLanguage(console, REASON_TABLE[static_cast<int>(reason)]);
}

// transition:
const char* MessageText(Message message) {
  // The Console returned by GlobalConsole is a temporary that is gone when this returns, but the
  // pointer handed back leads to a literal in the table and not into that Console.
  return MessageText(GlobalConsole(), message);
}

// transition:
const char* ReasonText(Reason reason) {
  // Uses the calling thread's console if it has one, so two threads with different consoles can
  // get the same reason in different languages.
  return ReasonText(GlobalConsole(), reason);
}

namespace {
// transition: a thread's own console and names (SetThreadConsole), for the
// library until the walk takes a console of its own.
thread_local const Console* thread_console = nullptr;
// Three states: negative means the thread has made no choice and ConsoleIsUtf8 decides, 0 means
// names are not shown in UTF-8, and a positive value means they are. Each thread starts at -1.
thread_local int thread_utf8 = -1;

// Decides the form in which names are shown. The thread's setting is tested first, so
// ConsoleIsUtf8 is not asked at all on a thread that has chosen. The answer depends on the calling
// thread and not on a Console passed to the printing functions.
bool NamesInUtf8() {
  return thread_utf8 >= 0 ? thread_utf8 != 0 : ConsoleIsUtf8();
}
}  // namespace

// Turns a name as the host gives it into the form that may be put into a message. Apply it once
// per name: the result is already escaped text, and the functions that take a HostText, as well as
// DetailLine, call it themselves.
std::string HostToConsole(const char* text) {
  return EscapeHostForConsole(text, NamesInUtf8());
}

// Writes into the caller's buffer instead of returning a string; size is the capacity of shown and
// is handed on with it. It takes the same UTF-8 decision as HostToConsole, but goes through
// EscapeNameForConsole, not EscapeHostForConsole.
void ShownName(const char* name, char* shown, std::size_t size) {
  EscapeNameForConsole(name, NamesInUtf8(), shown, size);
}

// Adds the calling thread's UTF-8 choice and leaves the work to the overload with two arguments.
// That second argument is what keeps this call from being a recursion.
std::string ShownRestoredPath(std::string_view name) {
  return ShownRestoredPath(name, NamesInUtf8());
}

// Translates a reading error into a reason in two steps: the error's value indexes REASONS, and
// the reason found there indexes REASON_TABLE. An error with value 2, for example, selects
// Reason::CutHeader. A new EntryError therefore needs an entry here at the same position, and a
// reason with its own row in the text table.
const char* EntryErrorText(const Console& console, EntryError error) {
  // In the order of EntryError; None and End are no damage.
  static constexpr Reason REASONS[] = {
      Reason::None,          Reason::None,           Reason::CutHeader,    Reason::BothFlags,
      Reason::BadNameLength, Reason::CutName,        Reason::NoTerminator, Reason::EmptyName,
      Reason::CutLength,     Reason::NegativeLength, Reason::CutData,      Reason::NotFirst,
      Reason::NotLast,       Reason::ReadFailed,
  };
  // Catches a list that is too short or too long, but not one in the wrong order. ReadFailed has
  // to remain the last enumerator of EntryError, or this line has to name its successor.
  static_assert(sizeof REASONS / sizeof REASONS[0] == static_cast<int>(EntryError::ReadFailed) + 1);
  // The language comes from the console passed in, not from the thread's, so the text matches the
  // message it will be put into.
  return ReasonText(console, REASONS[static_cast<int>(error)]);
}

// transition:
const char* EntryErrorText(EntryError error) {
  // The language is that of GlobalConsole at the moment of the call; a text fetched earlier does
  // not change when the language does.
  return EntryErrorText(GlobalConsole(), error);
}

// Gathers each text with both its forms in one list: first the messages and then the reasons, each
// in enum order, then the banner, the DOS usage text and the added usage text. The entries are
// handed the literals' pointers, with the "%s" marks still in them. A further text kept outside
// the two tables has to be added to the last loop by hand.
std::vector<TextForms> EveryTextForms() {
  std::vector<TextForms> every;
  for (const MessageForms& forms : MESSAGE_TABLE) every.push_back({forms.french, forms.english});
  for (const MessageForms& forms : REASON_TABLE) every.push_back({forms.french, forms.english});
  // These three are single objects and not rows of a table, so the loop runs over their addresses.
  for (const MessageForms* forms : {&BANNER, &USAGE_TEXT, &ADDED_USAGE}) {
    every.push_back({forms->french, forms->english});
  }
  return every;
}

// The three variables are passed in the order of their POSIX precedence: LC_ALL overrides
// LC_MESSAGES, which overrides LANG. getenv gives a null pointer for a variable that is not set,
// so LocaleAsksForEnglish has to accept null for each of them.
bool EnvironmentAsksForEnglish() {
  return LocaleAsksForEnglish(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

// Replaces each "%s" by the next argument, from left to right. "Volume %s, %s file(s)" with "3"
// and "12" gives "Volume 3, 12 file(s)". It is no printf: "%s" is the only mark it knows, and
// another "%" is copied unchanged, as is "%%". An argument is appended whole and not searched for
// marks, so a file name that contains "%s" is shown as it is and uses up no value.
std::string FormatText(const char* form, const char* arg1, const char* arg2, const char* arg3,
                       const char* arg4) {
  const char* args[] = {arg1, arg2, arg3, arg4};
  int next_arg = 0;
  std::string text;
  for (const char* p = form; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // A null argument still uses up its position, so the values after it stay with their own
      // marks. A fifth "%s" finds no argument and, like a null one, leaves nothing in the text.
      const char* arg = next_arg < 4 ? args[next_arg++] : nullptr;
      if (arg) text += arg;
      // Steps over the "%"; the loop's own increment then steps over the "s". Reading p[1] above
      // stays inside the string even when "%" is the last character, since the terminating zero
      // follows it.
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

namespace {
// transition: where the messages of GlobalConsole go.
bool messages_to_error = false;
// transition: the run file of GlobalConsole.
RunFile run_file;

// The one place where the console's choice of stream takes effect. Messages, banner, usage texts
// and version pass through here; detail lines and the out-of-memory line call print_error
// directly. The length is given, so the text needs no terminating zero. console.platform must not
// be null.
void PrintConsole(const Console& console, const char* text, std::size_t n) {
  (console.messages_to_error ? console.platform->print_error : console.platform->print)(text, n);
}
}  // namespace

// Gives the calling thread its own console and UTF-8 setting; other threads are not affected. Only
// the pointer is kept, so the Console has to live until the thread sets another or passes null.
// Passing null and -1 puts the thread back in its starting state, with the globals and
// ConsoleIsUtf8 deciding again.
void SetThreadConsole(const Console* console, int utf8) {
  thread_console = console;
  thread_utf8 = utf8;
}

// Returns a Console by value: a snapshot of the language and stream flags at this moment. Its
// platform and run_file members are pointers, however, so what is written through run_file reaches
// the shared object and outlives the copy.
Console GlobalConsole() {
  // A thread's own console replaces the globals entirely. Later changes to english or
  // messages_to_error do not show on that thread.
  if (thread_console) return *thread_console;
  // The order of these values is the order of Console's members. With this console run_file is
  // never null, so SetRunFile always has a place to write to.
  return Console{&platform, english != 0, messages_to_error, &run_file};
}

// Takes effect from the next call that goes through GlobalConsole; text already written stays
// where it went. That is why the command line code calls it before the banner and the first remark
// when files go to standard output.
void MessagesToStandardError(bool set) {
  messages_to_error = set;
}

// Reports the global flag only. A thread with its own console may be sending its messages
// elsewhere, which shows in that Console's messages_to_error and not here.
bool MessagesGoToStandardError() {
  return messages_to_error;
}

// Takes two values at most. A message with more marks, such as the summary with its four "%s",
// would lose the rest here; it has to be filled by FormatText and written with PrintText. Both
// arguments must already be in console form, because they are inserted as they stand.
void PrintMessage(const Console& console, Message message, const char* arg1, const char* arg2) {
  std::string text = FormatText(MessageText(console, message), arg1, arg2);
  // One write, so the message is never interleaved with a child's output.
  PrintConsole(console, text.data(), text.size());
}

// The HostText type marks a name that has not been converted yet, and so selects this overload.
// Only arg1 is converted; arg2 goes in unchanged. The converted string is a temporary that lives
// until the inner call has returned, so its pointer is good for as long as it is used.
void PrintMessage(const Console& console, Message message, HostText arg1, const char* arg2) {
  PrintMessage(console, message, HostToConsole(arg1.text).c_str(), arg2);
}

// Writes the text as it stands, up to its terminating zero. No marks are filled in, so text that
// has already been formatted can be passed here even if a name in it contains "%s".
void PrintText(const Console& console, const char* text) {
  PrintConsole(console, text, std::strlen(text));
}

// The name is converted here, while the reason is appended as it is: a host name inside the reason
// has to be converted by the caller beforehand. "a.txt" with "read error" gives "kelvor: a.txt:
// read error" and a line end. Without a Console parameter, the name's form follows the calling
// thread's setting.
std::string DetailLine(const char* name, const char* reason) {
  return "kelvor: " + HostToConsole(name) + ": " + reason + "\n";
}

// Goes to standard error whatever messages_to_error says, so detail lines stay apart from the
// messages on standard output. The line is built first and written in one call.
void PrintDetail(const Console& console, const char* name, const char* reason) {
  std::string text = DetailLine(name, reason);
  console.platform->print_error(text.data(), text.size());
}

// Records the name that PrintOutOfMemory will show, while there is still memory to prepare it. The
// text is copied, so the caller's string may go away afterwards. It must be in console form
// already. An empty string clears the record.
void SetRunFile(const Console& console, const char* shown) {
  // A Console may come without a run file; the name is then simply not kept, and an out-of-memory
  // line falls back to the program's name.
  if (!console.run_file) return;
  // Leaves one byte for the terminating zero: a name of RUN_FILE_MAX bytes or more is cut to
  // RUN_FILE_MAX - 1.
  std::size_t n = std::min(std::strlen(shown), RUN_FILE_MAX - 1);
  std::memcpy(console.run_file->shown, shown, n);
  console.run_file->shown[n] = '\0';
}

// The conversion builds a string, so this form needs memory itself and belongs before the work
// that may run out of it, not in the handling of the failure.
void SetRunFile(const Console& console, HostText name) {
  SetRunFile(console, HostToConsole(name.text).c_str());
}

// Writes the line "kelvor: NAME: out of memory" in the console's language, NAME being what
// SetRunFile last stored. With "VOLARC.3" stored, the English line is "kelvor: VOLARC.3: out of
// memory". It uses neither FormatText nor DetailLine, since both build strings on the heap.
void PrintOutOfMemory(const Console& console) {
  // Built in a fixed buffer: the line must not need the memory that ran out.
  RunFile* file = console.run_file;
  // Used only when the console has no run file. It is on the stack, so it needs no allocation
  // either.
  char fallback[128];
  char* line = file ? file->line : fallback;
  const std::size_t size = file ? sizeof file->line : sizeof fallback;
  // When no run file is set or its name is empty, the program's name stands in its place, so the
  // line keeps its three parts.
  const char* parts[] = {"kelvor: ", file && file->shown[0] ? file->shown : "kelvor", ": ",
                         ReasonText(console, Reason::OutOfMemory), "\n"};
  std::size_t used = 0;
  for (const char* part : parts) {
    // Each part is cut to the space left. used never exceeds size, so the subtraction cannot wrap
    // around, and once the buffer is full the remaining parts add 0 bytes.
    std::size_t n = std::min(std::strlen(part), size - used);
    std::copy_n(part, n, line + used);
    used += n;
  }
  // The length goes with the buffer, which is why no terminating zero is put after the last part.
  console.platform->print_error(line, used);
}

void PrintBanner(const Console& console) {
  // Follows messages_to_error like any message, unlike PrintDetail: when standard output is to
  // carry file data alone, the flag has to be set before this is called.
  PrintText(console, InLanguage(console, BANNER));
}

void PrintUsage(const Console& console) {
  // The text contains "<number>" and similar words for the reader; they are no marks to fill in,
  // and it is written without passing through FormatText.
  PrintText(console, InLanguage(console, USAGE_TEXT));
}

void PrintAddedUsage(const Console& console) {
  // Prints only the added part. For the full help, PrintUsage has to come first, as the command
  // line code does for its help action.
  PrintText(console, InLanguage(console, ADDED_USAGE));
}

void PrintVersion(const Console& console) {
  // The same line in both languages, so console.english plays no part; the stream still follows
  // the console.
  PrintText(console, "kelvor " KELVOR_VERSION "\n");
}

// transition: the forms without a Console, through GlobalConsole.
void PrintMessage(Message message, const char* arg1, const char* arg2) {
  // A fresh Console is taken for each message, so a change of language or stream between two
  // messages shows in the second one.
  PrintMessage(GlobalConsole(), message, arg1, arg2);
}

// transition:
void PrintMessage(Message message, HostText arg1, const char* arg2) {
  // Passes the HostText on unconverted. Converting it here as well would escape the name twice.
  PrintMessage(GlobalConsole(), message, arg1, arg2);
}

// transition:
void PrintText(const char* text) {
  // The text must already be in the wanted language; GlobalConsole contributes only the stream and
  // the platform here.
  PrintText(GlobalConsole(), text);
}

// transition:
void PrintDetail(const char* name, const char* reason) {
  // The name is expected in its host form, since DetailLine converts it. The reason has to be in
  // console form, normally the result of ReasonText or FormatText.
  PrintDetail(GlobalConsole(), name, reason);
}

// transition:
void SetRunFile(const char* shown) {
  // The Console is a temporary copy, but its run_file pointer leads to the lasting object, so the
  // name is still there when a later call prints the out-of-memory line.
  SetRunFile(GlobalConsole(), shown);
}

// transition:
void SetRunFile(HostText name) {
  SetRunFile(GlobalConsole(), name);
}

// transition:
void PrintOutOfMemory() {
  // main calls this after catching std::bad_alloc. The global console brings its own run file, so
  // the line is built in that file's static buffer and names whatever was recorded last.
  PrintOutOfMemory(GlobalConsole());
}

// transition:
void PrintBanner() {
  // The language is read at this call, so the choice between options and environment has to be
  // made before the banner is printed.
  PrintBanner(GlobalConsole());
}

// transition:
void PrintUsage() {
  PrintUsage(GlobalConsole());
}

// transition:
void PrintAddedUsage() {
  PrintAddedUsage(GlobalConsole());
}

// transition:
void PrintVersion() {
  // The command line code ends the run right after this, before the banner, so the version line
  // stands alone on the output.
  PrintVersion(GlobalConsole());
}
