// The PASSWORD fields of server and external-server lists between the SOAP
// transport and the SOAP host: a password marked changed (as a list read
// hands it out, so that writing it back enciphers it) travels enciphered in
// the envelope and is deciphered on the other side with its mark kept, so
// that the TCP rules see the plain, marked value as they would locally.
#pragma once

#include <string>

namespace QZXML {
class CXMLResultSetImpl;
}

// A field of a row as text; the record set's copy of it overwritten.
std::string SecretFieldText(QZXML::CXMLResultSetImpl& rs, long row, const char* name);
// The whole record set as UTF-8 text; the record set's copy overwritten.
std::string SecretSerialized(QZXML::CXMLResultSetImpl& rs);

// Every PASSWORD marked changed and not empty enciphered in the record set
// text; *out the new text, left empty when nothing changed (a text without
// such a field, or one that is not a record set, goes as it is). 0; 19036
// for a secret over 256 characters, or the cipher's code.
long SoapSealPasswords(const char* xml, std::string* out);
// Every PASSWORD marked changed and not empty deciphered (an undecipherable
// value becomes empty); *out as above. 0.
long SoapOpenPasswords(const char* xml, std::string* out);
// Overwrites a text that held passwords.
void SoapWipe(std::string& text);
