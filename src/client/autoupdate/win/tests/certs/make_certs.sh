#!/usr/bin/env bash
# How the certificates of this folder were made (OpenSSL 3.0): a test root, a
# second root that no test trusts, and three end certificates with the key
# usages digital signature and non-repudiation and the EKU client
# authentication: good (root, valid to 2046), expired (root, valid only
# 2020-01-01 to 2020-01-10) and untrusted (the other root). Only the DER
# certificates are kept; every key was thrown away. Run in an empty folder.
set -e
# Two authorities and three end certificates, keys thrown away after.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/CN=QZ Test Root" -days 7300 -out root.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -subj "/CN=QZ Untrusted Root" -days 7300 -out other.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
cat > ext.cnf <<'X'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
extendedKeyUsage=clientAuth
X
for n in good expired untrusted; do
  openssl req -newkey rsa:2048 -nodes -keyout $n.key -subj "/CN=QZ Test $n/O=Corvane Test" -out $n.csr 2>/dev/null
done
openssl x509 -req -in good.csr -CA root.pem -CAkey root.key -set_serial 11 -days 7300 -extfile ext.cnf -out good.pem 2>/dev/null
openssl x509 -req -in untrusted.csr -CA other.pem -CAkey other.key -set_serial 12 -days 7300 -extfile ext.cnf -out untrusted.pem 2>/dev/null
# The expired one: valid for the first days of 2020 only (openssl ca with fixed dates).
mkdir -p ca/newcerts && touch ca/index.txt && echo 13 > ca/serial
cat > ca.cnf <<'X'
[ca]
default_ca=c
[c]
dir=ca
database=ca/index.txt
new_certs_dir=ca/newcerts
serial=ca/serial
default_md=sha256
policy=p
copy_extensions=none
x509_extensions=e
[p]
commonName=supplied
organizationName=optional
[e]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
extendedKeyUsage=clientAuth
X
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr -startdate 20200101000000Z \
  -enddate 20200110000000Z -out expired.pem -notext 2>/dev/null
for n in root good expired untrusted other; do openssl x509 -in $n.pem -outform DER -out $n.der; done
mv other.der untrusted_root.der
