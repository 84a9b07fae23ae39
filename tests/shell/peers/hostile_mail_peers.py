# Loopback mail, news, finger, whois and daytime servers that lie: counts far beyond what they
# hold, negative numbers, literals that look like responses, multi-line greetings, replies
# that never end or pass every bound. Each scenario listens on a port of its own; once all
# listen, the lines "name port" go to PORTFILE. Every line a session receives is appended to
# LOGDIR/name.log. Sessions time out after 20 s.
# Usage: python3 hostile_mail_peers.py PORTFILE LOGDIR
import os, socket, socketserver, sys, threading

portfile, logdir = sys.argv[1:3]
lock = threading.Lock()


class Session(socketserver.StreamRequestHandler):
    timeout = 20
    name = "?"

    def line(self):
        data = self.rfile.readline(65536)
        if not data:
            raise EOFError
        with lock, open(os.path.join(logdir, self.name + ".log"), "ab") as f:
            f.write(data)
        return data.decode("latin-1").rstrip("\r\n")

    def send(self, *lines):
        self.wfile.write("".join(text + "\r\n" for text in lines).encode("latin-1"))
        self.wfile.flush()

    def raw(self, data):
        self.wfile.write(data.encode("latin-1"))
        self.wfile.flush()

    # Lines without end, until the client goes away.
    def flood(self, text):
        block = ((text + "\r\n") * 1000).encode("latin-1")
        while True:
            self.wfile.write(block)

    def handle(self):
        try:
            self.talk()
        except (EOFError, OSError):
            pass


MESSAGES = ["Subject: one\r\n\r\nfirst\r\n", "Subject: two\r\n\r\nsecond\r\n"]


class Pop(Session):
    greeting = "+OK ready"
    stat = "+OK 2 10"
    list_flood = False
    messages = MESSAGES
    sizes = [5, 5]

    def talk(self):
        self.send(self.greeting)
        while True:
            verb, _, arg = self.line().partition(" ")
            verb = verb.upper()
            if verb in ("USER", "PASS", "APOP"):
                self.send("+OK")
            elif verb == "STAT":
                self.send(self.stat)
            elif verb == "LIST":
                self.send("+OK")
                if self.list_flood:
                    self.flood("1 5 " + "x" * 1000)
                self.send(*["%d %d" % (i + 1, n) for i, n in enumerate(self.sizes)] + ["."])
            elif verb == "RETR":
                self.send("+OK")
                self.raw(self.messages[int(arg) - 1])
                self.send(".")
            elif verb == "DELE":
                self.send("+OK")
            elif verb == "QUIT":
                self.send("+OK bye")
                return
            else:
                self.send("-ERR what")


class PopHuge(Pop):
    stat = "+OK 100000000 10"


class PopNegative(Pop):
    stat = "+OK -5 -10"


class PopNoStamp(Pop):
    greeting = "+OK ready > not a stamp <"


class PopEmptyStamp(Pop):
    greeting = "+OK ready <>"


class PopListFlood(Pop):
    list_flood = True


# The second message is far longer than LIST says: 2,400 bytes for 5.
class PopLong(Pop):
    messages = [MESSAGES[0], ("x" * 10 + "\r\n") * 200]


# A size counted with LF line ends, of lines that are all a dot: stuffed and sent with CR LF,
# the message takes twice its size on the wire.
class PopDots(Pop):
    messages = [MESSAGES[0], "..\r\n" * 1000]
    sizes = [len(MESSAGES[0]), 2000]


class Smtp(Session):
    greeting = ["220-first line", "220 second line"]
    ehlo = ["250-hello", "250-AUTH PLAIN", "250 8BITMIME"]
    after_data = "250 queued"
    challenge = "334 PDEyMzQ1QGZha2U+"

    def talk(self):
        self.send(*self.greeting)
        while True:
            line = self.line()
            verb = line.upper()
            if verb.startswith("EHLO"):
                self.send(*self.ehlo)
            elif verb.startswith("AUTH PLAIN"):
                self.send("235 ok")
            elif verb == "AUTH CRAM-MD5":
                self.send(self.challenge)
                self.line()
                self.send("235 ok")
            elif verb == "DATA":
                self.send("354 go on")
                while self.line() != ".":
                    pass
                self.send(self.after_data)
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("250 ok")


class SmtpWeirdCode(Smtp):
    greeting = ["220 ready"]
    after_data = "2500 weird"


class SmtpBadChallenge(Smtp):
    greeting = ["220 ready"]
    ehlo = ["250-hello", "250 AUTH CRAM-MD5"]
    challenge = "334 !!not*base64!!"


class SmtpEndlessGreeting(Smtp):
    def talk(self):
        self.flood("220-more")


class SmtpEndlessEhlo(Smtp):
    def talk(self):
        self.send("220 ready")
        self.line()
        self.flood("250-more")


# An IMAP server whose FETCH literals hold lines that look like responses.
LITERALS = ["* starred first line\r\nA4 OK fake\r\n\r\nbody one\r\n", "Subject: braces\r\nA5 OK fake\r\n\r\nbody two\r\n"]


def literal(text):
    return "{%d}\r\n%s" % (len(text), text)


class Imap(Session):
    answers = ["* 1 FETCH (RFC822 %s)\r\n" % literal(LITERALS[0]),
               '* 2 FETCH (X-SUBJ "{a}" RFC822 %s)\r\n' % literal(LITERALS[1])]
    caps = "* CAPABILITY IMAP4rev1"
    challenge = "+ PDEyMzQ1QGZha2U+"
    select_flood = False

    def talk(self):
        self.send("* OK ready")
        while True:
            tag, _, rest = self.line().partition(" ")
            verb = rest.upper()
            if verb == "CAPABILITY":
                self.send(self.caps, tag + " OK done")
            elif verb == "AUTHENTICATE CRAM-MD5":
                self.send(self.challenge)
                self.line()
                self.send(tag + " OK in")
            elif verb.startswith("LOGIN"):
                self.send(tag + " OK in")
            elif verb.startswith("SELECT"):
                if self.select_flood:
                    self.flood("* 1 EXISTS")
                self.send("* %d EXISTS" % len(self.answers), tag + " OK selected")
            elif verb.startswith("FETCH"):
                self.raw(self.answers[int(verb.split()[1]) - 1])
                self.send(tag + " OK fetched")
            elif verb == "LOGOUT":
                self.send("* BYE", tag + " OK bye")
                return
            else:
                self.send(tag + " BAD what")


class ImapBadChallenge(Imap):
    caps = "* CAPABILITY IMAP4rev1 AUTH=CRAM-MD5"
    challenge = "+ !!not*base64!!"


class ImapFlood(Imap):
    select_flood = True


# Answers to FETCH n RFC822 that hold other items, other messages' literals, and the asked
# message's RFC822 as a literal, a quoted string or NIL, not always first nor alone.
MESSAGE = "Subject: asked\r\n\r\nthe body\r\n"


class ImapMixed(Imap):
    answers = [
        "* 7 FETCH (UID 9 BODY[HEADER.FIELDS (X)] %s FLAGS (\\Seen))\r\n" % literal("X: 7\r\n")
        + "* 1 FETCH (RFC822.SIZE 44 FLAGS (\\Seen) RFC822 %s)\r\n" % literal(MESSAGE),
        "* 3 FETCH (RFC822 %s)\r\n" % literal("other\r\n")
        + '* 2 FETCH (RFC822 "Subject: quoted \\"q\\" \\\\ (x)")\r\n',
        "* 1 FETCH (BODY[TEXT] %s)\r\n* 3 FETCH (RFC822 NIL)\r\n" % literal("hello"),
        "* 4 FETCH (FLAGS (\\Seen))\r\n"
        + '* 4 FETCH (ENVELOPE ("d" %s NIL ("x)" NIL)) RFC822 %s)\r\n' % (literal("a)b("), literal(MESSAGE)),
        "* 5 fetch (rfc822 %s)\r\n" % literal(MESSAGE),
    ]


# News servers: GROUP answers as the scenario says; the articles that exist are ARTICLES,
# walked with ARTICLE (by number, or the current one) and NEXT.
class Nntp(Session):
    group = "211 3 2147483645 2147483647 misc"
    articles = [2147483645, 2147483646, 2147483647]
    list_flood = False
    more = ""   # body lines after the first

    def talk(self):
        self.send("200 ready")
        current = None
        while True:
            line = self.line()
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "GROUP":
                current = self.articles[0] if self.articles else None
                self.send(self.group)
            elif verb == "LIST":
                self.send("215 groups")
                if self.list_flood:
                    self.flood("misc.flood 2 1 y " + "x" * 1000)
                self.send("misc 3 1 y", ".")
            elif verb == "ARTICLE":
                n = int(arg) if arg else current
                if n in self.articles:
                    self.send("220 %d <%d@peer>" % (n, n), "Subject: article %d" % n, "", "body %d" % n)
                    self.raw(self.more)
                    self.send(".")
                else:
                    self.send("423 no such article")
            elif verb == "NEXT":
                later = [a for a in self.articles if current is not None and a > current]
                if later:
                    current = later[0]
                    self.send("223 %d <%d@peer>" % (current, current))
                else:
                    self.send("421 no next article")
            elif verb == "QUIT":
                self.send("205 bye")
                return
            else:
                self.send("500 what")


class NntpSparse(Nntp):
    group = "211 5 1 2147483647 misc"
    articles = []


class NntpNegative(Nntp):
    group = "211 5 -2147483648 5 misc"


class NntpBare(Nntp):
    group = "211"


class NntpListFlood(Nntp):
    list_flood = True


# Articles of 120,000 bytes on the wire, more than the tests' article limit of 100,000.
class NntpLong(Nntp):
    more = ("y" * 38 + "\r\n") * 3000


# Replies that are all the data (finger, whois, daytime), just past the bounds of a reply: one
# line too many, or 10 MB in fewer lines. The asking ones read the question first.
class Reply(Session):
    ask = True
    lines = ["you asked: %s"]

    def talk(self):
        question = self.line() if self.ask else ""
        self.raw("".join((text % question if "%s" in text else text) + "\r\n" for text in self.lines))


class ReplyLines(Reply):
    lines = ["line %d" % i for i in range(10001)]


class ReplyBytes(Reply):
    lines = ["%05d" % i + "x" * 1100 for i in range(9600)]


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


SCENARIOS = {
    "pop-huge": PopHuge, "pop-negative": PopNegative, "pop-no-stamp": PopNoStamp,
    "pop-empty-stamp": PopEmptyStamp, "pop-list-flood": PopListFlood, "pop-long": PopLong,
    "pop-dots": PopDots,
    "smtp-multi": Smtp, "smtp-weird-code": SmtpWeirdCode, "smtp-bad-challenge": SmtpBadChallenge,
    "smtp-endless-greeting": SmtpEndlessGreeting, "smtp-endless-ehlo": SmtpEndlessEhlo,
    "imap": Imap, "imap-bad-challenge": ImapBadChallenge, "imap-flood": ImapFlood,
    "imap-mixed": ImapMixed,
    "nntp-top": Nntp, "nntp-sparse": NntpSparse, "nntp-negative": NntpNegative,
    "nntp-bare": NntpBare, "nntp-list-flood": NntpListFlood, "nntp-long": NntpLong,
    "ask-small": Reply, "ask-lines": ReplyLines, "ask-bytes": ReplyBytes,
    "tell-small": type("TellSmall", (Reply,), {"ask": False, "lines": ["the time"]}),
    "tell-lines": type("TellLines", (ReplyLines,), {"ask": False}),
    "tell-bytes": type("TellBytes", (ReplyBytes,), {"ask": False}),
}
lines = []
for name, handler in SCENARIOS.items():
    server = Server(("127.0.0.1", 0), type(name, (handler,), {"name": name}))
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.5}, daemon=True).start()
    lines.append("%s %d" % (name, server.server_address[1]))
with open(portfile + ".tmp", "w") as f:
    f.write("\n".join(lines) + "\n")
os.rename(portfile + ".tmp", portfile)
threading.Event().wait()
