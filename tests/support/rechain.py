# A day's file written anew by someone with write access: the first record
# changed (OLD replaced by NEW, once) and every hash made again, so that the
# chain alone is whole. What the witness must catch.
#   rechain.py IN OUT OLD NEW
import hashlib
import re
import sys

source, target, old, new = sys.argv[1:5]
before, out = "", []
for line in open(source):
    body = re.sub(r', "hash": "[0-9a-f]{64}"\}\n$', "}", line)
    if not out:
        body = body.replace(old, new, 1)
    digest = hashlib.sha256((before + "\n" + body).encode()).hexdigest()
    out.append(body[:-1] + ', "hash": "%s"}\n' % digest)
    before = digest
open(target, "w").write("".join(out))
