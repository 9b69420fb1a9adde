#!/usr/bin/env bash
# Makes the demo code-signing PKI into OUTDIR (the build folder's demo/pki):
#   demo-root-ca.pem                  the demo root, the build's extra trust bundle
#   demo-intermediate-ca.pem          "Korvan Demo Code Signing CA", under the root
#   <name>.pem / <name>.key / <name>-chain.pem  for each signer below
# Every key is made here, in the build folder; none is kept in the repository.
#   publisher      CN "Korvan Demo Software Limited"  (the demo maker)
#   other          CN "Other Demo Publisher Ltd"      (another publisher, same root)
#   publisher-ltd  CN "Korvan Demo Software Ltd"      (the abbreviated accepted name)
#   publisher-dot  CN "Korvan Demo Software Limited." (near miss: trailing full stop)
#   publisher-case CN "korvan demo software limited"  (near miss: letter case)
#   publisher-org  no CN, O "Korvan Demo Software Ltd" (the display name falls back to O)
#   expired        CN "Korvan Demo Software Limited", valid only in 2020
#   wrong-usage    CN "Korvan Demo Software Limited", server authentication only
#   untrusted      CN "Korvan Demo Software Limited", under a root nobody trusts
#   tsa            "Korvan Demo Time Stamping", for offline RFC 3161 time stamps
# Usage: make-pki.sh OUTDIR
set -euo pipefail
out=${1:?usage: make-pki.sh OUTDIR}
# start afresh, removing only what an earlier run made
mkdir -p "$out"
cd "$out"
rm -rf work
rm -f ./*.pem ./*.key
mkdir work

cat > work/ca.cnf <<'CNF'
[ca]
default_ca = demo
[demo]
dir = .
database = $dir/work/index.txt
new_certs_dir = $dir/work
serial = $dir/work/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = optional
organizationName = optional
countryName = optional
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[codesign]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[serverauth]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
: > work/index.txt
echo 1000 > work/serial

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

# issue NAME SUBJECT ISSUER EXTENSIONS [openssl ca date options...]
issue() {
  local name=$1 subject=$2 issuer=$3 ext=$4
  shift 4
  key "$name.key"
  openssl req -new -key "$name.key" -subj "$subject" -out "work/$name.csr"
  openssl ca -batch -config work/ca.cnf -notext -cert "$issuer.pem" -keyfile "$issuer.key" \
    -extensions "$ext" -in "work/$name.csr" -out "$name.pem" "$@" 2>/dev/null
}

selfsigned() {
  local name=$1 subject=$2
  key "$name.key"
  openssl req -new -x509 -key "$name.key" -subj "$subject" -days 3650 -sha256 \
    -config work/ca.cnf -extensions root -out "$name.pem"
}

# The demo root and intermediate reach back to 2019, so that time stamps from
# 2020 fall within the chain's validity.
key demo-root-ca.key
openssl req -new -key demo-root-ca.key -subj "/O=Korvan Demo/CN=Korvan Demo Root CA" -out work/demo-root-ca.csr
openssl ca -batch -selfsign -config work/ca.cnf -notext -keyfile demo-root-ca.key -extensions root \
  -in work/demo-root-ca.csr -out demo-root-ca.pem -startdate 20190101000000Z -enddate 20401231000000Z 2>/dev/null
issue demo-intermediate-ca "/O=Korvan Demo/CN=Korvan Demo Code Signing CA" demo-root-ca intermediate \
  -startdate 20190101000000Z -enddate 20391231000000Z
issue tsa "/O=Korvan Demo/CN=Korvan Demo Time Stamping" demo-intermediate-ca timestamping \
  -startdate 20190101000000Z -enddate 20381231000000Z
cat tsa.pem demo-intermediate-ca.pem > tsa-chain.pem

signer() {  # signer NAME SUBJECT [EXTENSIONS [ISSUER [date options]]]
  local name=$1 subject=$2 ext=${3:-codesign} issuer=${4:-demo-intermediate-ca}
  shift 2; shift $(( $# > 2 ? 2 : $# ))
  [ $# -gt 0 ] || set -- -days 1825
  issue "$name" "$subject" "$issuer" "$ext" "$@"
  # the signature carries the chain up to (and, for a root nobody trusts, with) the root
  cat "$name.pem" "$issuer.pem" > "$name-chain.pem"

}

signer publisher "/C=GB/O=Korvan Demo Software Limited/CN=Korvan Demo Software Limited"
signer other "/C=GB/O=Other Demo Publisher Ltd/CN=Other Demo Publisher Ltd"
signer publisher-ltd "/C=GB/O=Korvan Demo Software Ltd/CN=Korvan Demo Software Ltd"
signer publisher-dot "/C=GB/CN=Korvan Demo Software Limited."
signer publisher-case "/C=GB/CN=korvan demo software limited"
signer publisher-org "/C=GB/O=Korvan Demo Software Ltd"
signer expired "/C=GB/CN=Korvan Demo Software Limited" codesign demo-intermediate-ca \
  -startdate 20200101000000Z -enddate 20201231000000Z
signer wrong-usage "/C=GB/CN=Korvan Demo Software Limited" serverauth
selfsigned untrusted-root-ca "/O=Nobody/CN=Untrusted Demo Root CA"
signer untrusted "/C=GB/CN=Korvan Demo Software Limited" codesign untrusted-root-ca
