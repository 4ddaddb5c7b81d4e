#!/usr/bin/env bash
# Makes the build's own test code-signing certificate: an authority and a code-signing certificate
# it issued, with their keys, in the folder given (the build tree; never in the repository). The
# tests trust that authority alone to check the signatures; a release signs with a real certificate
# named by the build's settings instead.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
rm -f test-ca.* test-signer.*
umask 077
cat > test-signing.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -newkey rsa:3072 -nodes -keyout test-ca.key -out test-ca.pem -days 3650 -sha256 \
  -subj "/O=Velqo test/CN=Velqo test code-signing authority" -extensions ca -config test-signing.cnf 2>/dev/null
openssl req -newkey rsa:3072 -nodes -keyout test-signer.key -out test-signer.csr \
  -subj "/O=Velqo test/CN=Velqo test build" 2>/dev/null
openssl x509 -req -in test-signer.csr -CA test-ca.pem -CAkey test-ca.key -CAcreateserial -days 3650 -sha256 \
  -extfile test-signing.cnf -extensions signer -out test-signer.pem 2>/dev/null
rm -f test-signer.csr test-ca.srl
# The chain a signature carries: the signer, then its authority.
cat test-signer.pem test-ca.pem > test-signer-chain.pem
chmod 644 test-ca.pem test-signer.pem test-signer-chain.pem
