// The floppy message table in French and English. Texts are code page 437
// bytes (0x82 is "e" acute, 0x85 "a" grave, 0x8A "e" grave, 0x88 "e"
// circumflex); a hex escape is closed by splitting the literal where a hex
// digit follows.
#include "floppy_messages.h"

#include "messages.h"
#include "platform/platform.h"

namespace {

// Keeps each floppy message in both languages and builds the full line shown for a failure.
// FloppyMessageText picks the form by the english flag; FloppyDetailLine puts the program and file
// name before it and fills its %s places. The texts are already in console bytes, so only the name
// and the arguments go through HostToConsole.
struct FloppyMessageForms {
  const char* french;
  const char* english;
};

// In the order of enum FloppyMessage.
constexpr FloppyMessageForms FLOPPY_MESSAGE_TABLE[] = {
    {"", ""},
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
     "the image does not give back %s as it is"},
    {"diff\x82rent du plan fait avant l'empaquetage (un fichier a chang\x82 entre-temps ?)",
     "not as planned before packing (did a file change meanwhile?)"},
    {"demande --disk TAILLE", "needs --disk SIZE"},
};

// Fails the build when a message is added to the enum before ImageNeedsDisk without its row here.
// Two swapped rows would pass.
static_assert(sizeof FLOPPY_MESSAGE_TABLE / sizeof FLOPPY_MESSAGE_TABLE[0] ==
              static_cast<int>(FloppyMessage::ImageNeedsDisk) + 1);

}  // namespace

// The value indexes the table unchecked, so it must be a real enumerator.
const char* FloppyMessageText(FloppyMessage message) {
  const FloppyMessageForms& forms = FLOPPY_MESSAGE_TABLE[static_cast<int>(message)];
  return english ? forms.english : forms.french;
}

// With arguments 720 and 800000, "too large for a %s KB disk (%s bytes)" becomes "too large for a
// 720 KB disk (800000 bytes)".
std::string FloppyDetailLine(const FloppyFailure& failure) {
  const std::string* args[2] = {&failure.arg1, &failure.arg2};
  int next_arg = 0;
  std::string line = "kelvor: " + HostToConsole(failure.name.c_str()) + ": ";
  for (const char* p = FloppyMessageText(failure.message); *p; ++p) {
    // Looking at p[1] is in bounds even on the last character, where it is the terminating zero.
    if (p[0] == '%' && p[1] == 's') {
      // Arguments are used in order, and a third %s would add nothing. Inserted text is not
      // scanned again, so a "%s" inside a file name stays as it is.
      if (next_arg < 2) line += HostToConsole(args[next_arg++]->c_str());
      // Steps over the "%"; the loop's own step then passes the "s".
      ++p;
    } else {
      line += *p;
    }
  }
  return line + "\n";
}
