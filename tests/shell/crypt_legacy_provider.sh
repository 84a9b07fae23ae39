#!/bin/bash
# Without OpenSSL's legacy provider, the ciphers it holds are refused by name and never
# replaced by another; the ciphers of the default provider and the digests keep working.
vantu="$1"
script=$(mktemp --suffix=.vn)
trap 'rm -f "$script"' EXIT
cat > "$script" <<'EOF'
VANTU [Title: "Crypt without the legacy provider"]
foreach alg [des blowfish arcfour] [
    e: disarm try [open compose [scheme: 'crypt direction: 'encrypt key: #{0102030405060708} algorithm: (to-lit-word alg)]]
    print [e/code e/arg1]
]
p: open [scheme: 'crypt direction: 'encrypt key: #{0102030405060708090A0B0C0D0E0F101112131415161718} algorithm: 'des3]
insert p #{0102030405060708}
update p
print copy p
print checksum/method "abc" 'md5
EOF
out=$(OPENSSL_MODULES=/nonexistent "$vantu" -q -w -v "$script" 2>&1)
expected="505 des is not available: OpenSSL's legacy provider cannot be loaded
505 blowfish is not available: OpenSSL's legacy provider cannot be loaded
505 arcfour is not available: OpenSSL's legacy provider cannot be loaded
#{948B35B581E58150}
#{900150983CD24FB0D6963F7D28E17F72}"
if [ "$out" != "$expected" ]; then
    echo "FAILED: got"
    echo "$out"
    exit 1
fi
