#!/usr/bin/env python3
"""Before/after conversion corpus for kervo and kervo-kit.

    corpus.py run KERVO_BIN KIT_BIN OUTDIR   run every case, store what it did
    corpus.py compare BEFORE AFTER           tell which cases differ

Every case runs in a scratch directory of its own, OUTDIR/scratch/ID, with its
inputs linked or copied in, and stores under OUTDIR/cases/ID: the command
(cmd), the exit code (rc), standard output and error, and every file the run
left behind (out/...). Text that names OUTDIR itself has that path replaced by
@ROOT@, so that two corpora made in different directories compare equal.
"""

import concurrent.futures
import difflib
import hashlib
import os
import shutil
import subprocess
import sys
import time

import inputs

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MARKER = ".kervo-corpus"
JOBS = int(os.environ.get("CORPUS_JOBS", "4"))
TIMEOUT_SECONDS = 120
TIMGM = "/usr/share/sounds/sf2/TimGM6mb.sf2"


def die(text):
    print("corpus: " + text, file=sys.stderr)
    sys.exit(2)


def package_files(package, suffix):
    try:
        listing = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        die("package %s is not installed (apt-get install %s)" % (package, package))
    return sorted(p for p in listing.split("\n") if p.endswith(suffix) and os.path.isfile(p))


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def hash_listing(top, skip=()):
    lines = []
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top)
            if rel in skip:
                continue
            if os.path.islink(path):
                lines.append("link %s -> %s\n" % (rel, os.readlink(path)))
            else:
                lines.append("%s  %s\n" % (sha256_file(path), rel))
    return "".join(lines)


class Case:
    """One run: setup items, the command's arguments (argv[0] included), the
    directory it runs in (relative to the scratch directory), and how its
    results are gathered."""

    def __init__(self, ident, argv, setup=(), cwd="", kit_dir=None, chdir_root=None):
        self.ident = ident
        self.argv = list(argv)
        self.setup = list(setup)
        self.cwd = cwd
        self.kit_dir = kit_dir          # gather a kit: kervo.cfg and a hash listing
        self.chdir_root = chdir_root    # run in OUTDIR/this instead of the scratch directory


# Setup items: (kind, name in the scratch directory, source relative to OUTDIR)
#   link   symbolic link to the source
#   copy   a copy of the source, with @ROOT@ filled in when it is a configuration
#   pool   every sample of the pool linked in, and "samples" linked to the pool
#   kit    every file of the bundled kit linked in
#   dir    an empty directory
#   symlink a symbolic link whose target (the third field) is given as it stands

def pool():
    return [("pool", "", "")]


def song_link(name, as_name=None):
    return ("link", as_name or name + ".mid", "inputs/midi/%s.mid" % name)


def cfg_copy(name, as_name="kervo.cfg"):
    return ("copy", as_name, "inputs/cfg/%s.cfg" % name)


def build_cases(song_names, bad_names, cfg_names, blupi, kit_files):
    cases = []
    add = cases.append
    K = "kervo"
    core = [c for c in cfg_names if c[0] == "c"]
    keywords = [c for c in cfg_names if c[0] == "k"]
    xms = [c for c in cfg_names if c[0] == "x"]
    sweeps = [c for c in cfg_names if c[0] == "m"]
    errors = [c for c in cfg_names if c[0] == "e"]
    oks = [c for c in cfg_names if c.startswith("ok_")]

    def S(prefix):
        return next(s for s in song_names if s.startswith(prefix))

    # Generated songs crossed with the valid configurations.
    for s in song_names:
        for c in core:
            add(Case("gen-%s-%s" % (s, c), [K, s + ".mid"], pool() + [song_link(s), cfg_copy(c)]))
    few = [S("r01"), "x_dense", "h_pairing"]
    for s in few:
        for c in oks:
            add(Case("ok-%s-%s" % (s, c), [K, "-s", s], pool() + [song_link(s), cfg_copy(c)]))
    for s in [S("r01"), "x_dense"]:
        for c in sweeps:
            add(Case("sweep-%s-%s" % (s, c), [K, s + ".mid", "out"], pool() + [song_link(s), cfg_copy(c)]))
    for c in errors:
        add(Case("cfgerr-%s" % c, [K, S("r02") + ".mid"], pool() + [song_link(S("r02")), cfg_copy(c)]))
    for b in bad_names:
        for c in ["c01_mod4", "c03_mtm8_rg1"]:
            add(Case("bad-%s-%s" % (b, c), [K, "-s", b + ".mid"], pool() + [song_link(b), cfg_copy(c)]))
    for b in bad_names:
        add(Case("badq-%s" % b, [K, "-q", b + ".mid"], pool() + [song_link(b), cfg_copy("c01_mod4")]))
    for s in ["h_copyright", "h_copyright_late", S("r00")]:
        add(Case("nocopy-%s" % s, [K, s], pool() + [song_link(s), cfg_copy("c10_crlf_nocopy_drum1")]))
        add(Case("nocopyq-%s" % s, [K, "-q", s], pool() + [song_link(s), cfg_copy("c10_crlf_nocopy_drum1")]))

    # The music keywords, alone and together, on generated songs and with -s.
    for s in song_names:
        for c in keywords:
            add(Case("kw-%s-%s" % (s, c), [K, "-s", s + ".mid"], pool() + [song_link(s), cfg_copy(c)]))
    for b in blupi:
        for c in ["k05_all_mod8", "k06_all_mtm12", "k03_delay", "k13_every_mod8", "k12_pan_bend_mtm8",
                  "k19_every_mod8_vibrato"]:
            add(Case("kwblupi-%s-%s" % (b, c), [K, "-s", b], pool() + [("link", b + ".mid", "inputs/blupi/%s.mid" % b),
                                                                     cfg_copy(c)]))

    # XM modules (modfmt 3) of every generated song and of the real ones.
    for s in song_names:
        for c in xms:
            add(Case("xm-%s-%s" % (s, c), [K, "-s", s + ".mid"], pool() + [song_link(s), cfg_copy(c)]))
    for b in blupi:
        add(Case("xmblupi-%s" % b, [K, "-s", b], pool() + [("link", b + ".mid", "inputs/blupi/%s.mid" % b),
                                                          cfg_copy("x02_xm16_all")]))

    # Options and names on the command line.
    song = S("r03")
    base = pool() + [song_link(song, "song.mid"), cfg_copy("c01_mod4")]
    options = {
        "s": ["-s"], "q": ["-q"], "qq": ["-q", "-q"], "ss": ["-s", "-s"], "sq": ["-s", "-q"],
        "d0": ["-d0"], "d1": ["-d1"], "d5": ["-d5"], "d10": ["-d10"], "d16": ["-d16"], "d17": ["-d17"],
        "d257": ["-d257"], "dneg": ["-d-1"], "dabc": ["-dabc"], "d": ["-d"],
        "f8": ["-f8"], "f8t": ["-f8t"], "f8T": ["-f8T"], "f5": ["-f5"], "f7": ["-f7"], "f32": ["-f32"],
        "f64": ["-f64"], "f16t": ["-f16t"], "f4t": ["-f4t"], "f2": ["-f2"], "f1": ["-f1"], "f4": ["-f4"],
        "f0": ["-f0"], "f3": ["-f3"], "fabc": ["-fabc"], "f0t": ["-f0t"], "fneg": ["-f-16"], "f": ["-f"],
        "f12junk": ["-f12x"], "f9": ["-f9"], "f48": ["-f48"], "f128": ["-f128"],
        "c": ["-c"], "x": ["-x"], "Q": ["-Q"], "S": ["-S"], "dash": ["-"], "f8-s": ["-f8", "-s"],
        "d1-f8t-s": ["-d1", "-f8t", "-s"],
    }
    for label, opts in options.items():
        add(Case("opt-%s" % label, [K] + opts + ["song.mid"], base))
    add(Case("opt-after-names", [K, "song", "-s", "outname", "-q"], base))
    add(Case("opt-cother", [K, "-cother.cfg", "song"], base + [cfg_copy("c03_mtm8_rg1", "other.cfg")]))
    add(Case("opt-cmissing", [K, "-cmissing.cfg", "song"], base))
    add(Case("opt-cmissing-q", [K, "-q", "-cmissing.cfg", "song"], base))
    add(Case("opt-cdir", [K, "-csub", "song"], base + [("dir", "sub", "")]))
    add(Case("opt-nocfg", [K, "song"], pool() + [song_link(song, "song.mid")]))
    add(Case("opt-cfg-fract-wins", [K, "-f8", "-s", "song"], pool() + [song_link(song, "song.mid"),
                                                                       cfg_copy("c05_mtm32_f8t")]))
    add(Case("opt-cfg-drumch-wins", [K, "-d5", "song"], pool() + [song_link(song, "song.mid"),
                                                                  cfg_copy("c10_crlf_nocopy_drum1")]))
    add(Case("opt-mtm-f8t", [K, "-f8t", "-s", "song"], pool() + [song_link(song, "song.mid"),
                                                                 cfg_copy("c03_mtm8_rg1")]))
    add(Case("usage-none", [K], base))
    add(Case("usage-q", [K, "-q"], base))
    add(Case("usage-options-only", [K, "-s", "-cfoo", "-d3"], base))
    add(Case("usage-three", [K, "song", "b", "c"], base))
    add(Case("usage-three-q", [K, "-q", "song", "b", "c"], base))
    add(Case("missing-input", [K, "nosuch.mid"], base))
    add(Case("missing-input-noext", [K, "nosuch"], base))
    add(Case("missing-input-q", [K, "-q", "nosuch"], base))
    add(Case("missing-input-and-cfg", [K, "-cnone.cfg", "nosuch"], base))
    add(Case("ext-none", [K, "song"], base))
    add(Case("ext-mid", [K, "song.mid"], base))
    add(Case("ext-out", [K, "song.mid", "out"], base))
    add(Case("ext-out-xyz", [K, "song.mid", "out.xyz"], base))
    add(Case("ext-out-dots", [K, "song.mid", "out.a.b"], base))
    add(Case("ext-extra-dots", [K, "a.b.mid"], base + [song_link(song, "a.b.mid")]))
    add(Case("ext-extra-dots-noext", [K, "a.b"], base + [song_link(song, "a.b")]))
    add(Case("ext-trailing-dot", [K, "song."], base + [song_link(song, "song.")]))
    add(Case("ext-upper", [K, "SONG.MID"], base + [song_link(song, "SONG.MID")]))
    add(Case("ext-dot-dir", [K, "./song.mid"], base))
    add(Case("ext-dot-dir-noext", [K, "./song"], base))
    add(Case("ext-subdir", [K, "sub.d/tune"], base + [("dir", "sub.d", ""), song_link(song, "sub.d/tune")]))
    add(Case("ext-subdir-mid", [K, "sub/tune"], base + [("dir", "sub", ""), song_link(song, "sub/tune.mid")]))
    add(Case("ext-subdir-found", [K, "sub.d/tune"], base + [("dir", "sub.d", ""),
                                                           song_link(song, "sub.d/tune.mid")]))
    add(Case("ext-in-abs", [K, "@SCRATCH@/song"], base))
    add(Case("ext-out-abs", [K, "song.mid", "@SCRATCH@/abs"], base))
    add(Case("ext-out-abs-dots", [K, "song.mid", "@SCRATCH@/a.b/c"], base + [("dir", "a.b", "")]))
    add(Case("ext-outdir", [K, "song", "sub/out"], base + [("dir", "sub", "")]))
    add(Case("ext-outdir-missing", [K, "song", "nodir/out"], base))
    add(Case("ext-out-is-dir", [K, "song", "sub.mod"], base + [("dir", "sub.mod", "")]))
    add(Case("ext-out-exists", [K, "song", "old"], base + [("copy", "old.mod", "inputs/midi/%s.mid" % song)]))
    add(Case("ext-out-symlink", [K, "song", "out"], base + [("symlink", "out.mod", "target.mod")]))
    add(Case("ext-out-symlink-dir", [K, "song", "out"], base + [("dir", "sub", ""),
                                                              ("symlink", "out.mod", "sub/target.mod")]))
    add(Case("ext-input-is-dir", [K, "dir.mid"], base + [("dir", "dir.mid", "")]))
    longname = "n" * 90
    add(Case("ext-long-name", [K, longname], base + [song_link(song, longname + ".mid")]))
    add(Case("ext-long-out", [K, "song", "o" * 100], base))
    add(Case("ext-mtm", [K, "song"], pool() + [song_link(song, "song.mid"), cfg_copy("c03_mtm8_rg1")]))
    add(Case("ext-mtm-out", [K, "song", "x.mod"], pool() + [song_link(song, "song.mid"), cfg_copy("c03_mtm8_rg1")]))

    # The bundled kit, in its own directory and as a copy with an absolute spath.
    kit_songs = [("demo", "inputs/demo.mid")] + [(b, "inputs/blupi/%s.mid" % b) for b in blupi] \
        + [(s, "inputs/midi/%s.mid" % s) for s in [S("r01"), "x_programs", "x_wild", "g_gs_drums"]]
    for cfg in ["kervo.cfg", "kervo-mtm.cfg"]:
        tag = "mtm" if "mtm" in cfg else "mod"
        for s, src in kit_songs:
            add(Case("kit-%s-%s" % (tag, s), [K, "-c" + cfg, s + ".mid"],
                     [("kit", "", ""), ("link", s + ".mid", src)]))
            add(Case("kitabs-%s-%s" % (tag, s), [K, s],
                     [("link", s + ".mid", src), ("copy", "kervo.cfg", "inputs/cfg/kit-abs-%s" % cfg)]))
    for s, src in kit_songs[:11]:
        add(Case("kit-mod4-%s" % s, [K, "-s", s], [("kit", "", ""), ("link", s + ".mid", src),
                                                  ("copy", "kervo.cfg", "inputs/cfg/kit-mod4.cfg")]))
        add(Case("kit-stats-%s" % s, [K, "-s", "-ckervo-mtm.cfg", s], [("kit", "", ""), ("link", s + ".mid", src)]))
        add(Case("kit-f8t-%s" % s, [K, "-q", "-f8t", s], [("kit", "", ""), ("link", s + ".mid", src)]))

    # kervo-kit, and conversions with the kits it builds.
    KK = "kervo-kit"
    add(Case("kitbuild-timgm6mb", [KK, TIMGM, "timgm6mb"], chdir_root="kits", kit_dir="timgm6mb"))
    add(Case("kitbuild-fluidr3", [KK, "@FLUID@", "fluidr3"], chdir_root="kits", kit_dir="fluidr3"))
    add(Case("kitbuild-quiet", [KK, "-q", TIMGM, "kit"], kit_dir="kit"))
    add(Case("kitbuild-usage", [KK], []))
    add(Case("kitbuild-one-arg", [KK, TIMGM], []))
    add(Case("kitbuild-three-args", [KK, TIMGM, "a", "b"], []))
    add(Case("kitbuild-missing-sf2", [KK, "nosuch.sf2", "kit"], []))
    add(Case("kitbuild-not-sf2", [KK, "song.mid", "kit"], [song_link(song, "song.mid")]))
    add(Case("kitbuild-truncated-sf2", [KK, "cut.sf2", "kit"], [("link", "cut.sf2", "inputs/cut.sf2")]))
    add(Case("kitbuild-out-is-file", [KK, TIMGM, "song.mid"], [("copy", "song.mid", "inputs/midi/%s.mid" % song)]))
    add(Case("kitbuild-bad-option", [KK, "-x", TIMGM, "kit"], []))
    sf_songs = [(b, "inputs/blupi/%s.mid" % b) for b in blupi] \
        + [(s, "inputs/midi/%s.mid" % s) for s in [S("r01"), "x_programs", "x_dense"]]
    for kit in ["timgm6mb", "fluidr3"]:
        for s, src in sf_songs:
            add(Case("sf-%s-%s" % (kit, s), [K, "-s", s], [("link", s + ".mid", src),
                                                          ("link", "kervo.cfg", "kits/%s/kervo.cfg" % kit)]))
        for s, src in sf_songs[:4] if kit == "fluidr3" else sf_songs:
            add(Case("sfmtm-%s-%s" % (kit, s), [K, s], [("link", s + ".mid", src),
                                                       ("copy", "kervo.cfg", "derived/%s-mtm.cfg" % kit)]))
    for s, src in sf_songs[:2]:
        add(Case("sf-cabs-%s" % s, [K, "-c@ROOT@/kits/timgm6mb/kervo.cfg", s], [("link", s + ".mid", src)]))
        add(Case("sf-cabs-missing-%s" % s, [K, "-c@ROOT@/kits/none/kervo.cfg", s], [("link", s + ".mid", src)]))

    # XM kits from kervo-kit --format=xm, and conversions with them and with the
    # bundled kit's kervo-xm.cfg.
    add(Case("kitbuildxm-timgm6mb", [KK, "--format=xm", TIMGM, "timgm6mb-xm"], chdir_root="kits",
             kit_dir="timgm6mb-xm"))
    add(Case("kitbuildxm-fluidr3", [KK, "--format", "xm", "@FLUID@", "fluidr3-xm"], chdir_root="kits",
             kit_dir="fluidr3-xm"))
    add(Case("kitbuildxm-channels", [KK, "-q", "--channels=12", "--format=xm", TIMGM, "kit"], kit_dir="kit"))
    add(Case("kitbuildxm-bad-format", [KK, "--format=it", TIMGM, "kit"], []))
    for kit in ["timgm6mb", "fluidr3"]:
        for s, src in sf_songs[:4] if kit == "fluidr3" else sf_songs:
            add(Case("sfxm-%s-%s" % (kit, s), [K, "-s", s], [("link", s + ".mid", src),
                                                            ("link", "kervo.cfg", "kits/%s-xm/kervo.cfg" % kit)]))
    for s, src in kit_songs:
        add(Case("kit-xm-%s" % s, [K, "-s", "-ckervo-xm.cfg", s + ".mid"], [("kit", "", ""), ("link", s + ".mid", src)]))

    # Help, version and unknown options; output names that lead to the user's
    # own files (copies, so that a binary that writes over them harms no input).
    for label, opts in [("help", ["--help"]), ("help-song", ["--help", "song.mid"]),
                        ("h-names", ["-h", "-q", "song.mid", "out"]), ("version", ["--version"]),
                        ("output-long", ["--output=x.mod", "song.mid"]), ("output-o", ["song.mid", "-o", "x.mod"]),
                        ("verbose-none", ["--verbose"])]:
        add(Case("cli-%s" % label, [K] + opts, base))
    add(Case("keep-config", [K, "song.mid", "kervo.cfg"], base))
    add(Case("keep-config-c", [K, "-cother.cfg", "song", "other.cfg"], base + [cfg_copy("c03_mtm8_rg1", "other.cfg")]))
    add(Case("keep-sample", [K, "song.mid", "w8_8287.wav"],
             base + [("copy", "w8_8287.wav", "inputs/samples/w8_8287.wav")]))
    add(Case("keep-text", [K, "song.mid", "notes.txt"], base + [("copy", "notes.txt", "inputs/cfg/c01_mod4.cfg")]))
    add(Case("keep-wave-named-mod", [K, "-q", "song.mid", "theirs"],
             base + [("copy", "theirs.mod", "inputs/samples/w8_22050.wav")]))
    add(Case("kitbuild-format-upper", [KK, "-q", "--format=XM", TIMGM, "kit"], kit_dir="kit"))
    add(Case("kitbuild-unknown-long", [KK, "--verbose", TIMGM, "kit"], []))
    add(Case("kitbuild-out-below-file", [KK, TIMGM, "song.mid/kit"],
             [("copy", "song.mid", "inputs/midi/%s.mid" % song)]))

    # The clock keyword on the real songs, after all the others.
    for b in blupi:
        for c in ["k18_clock_delay_mod8", "k19_every_clock_mtm12", "x07_xm16_every_clock"]:
            add(Case("clockblupi-%s-%s" % (b, c), [K, "-s", b], pool() + [("link", b + ".mid", "inputs/blupi/%s.mid" % b),
                                                                        cfg_copy(c)]))
    return cases


def prepare_inputs(root):
    dest = os.path.join(root, "inputs")
    song_names, bad_names, cfg_names = inputs.generate(dest)
    kit_src = os.environ.get("CORPUS_KIT", os.path.join(REPO, "examples", "kit"))
    demo_src = os.environ.get("CORPUS_DEMO", os.path.join(REPO, "examples", "demo.mid"))
    if not os.path.isfile(os.path.join(kit_src, "kervo.cfg")):
        die("no kit at %s" % kit_src)
    shutil.copytree(kit_src, os.path.join(dest, "kit"))
    shutil.copyfile(demo_src, os.path.join(dest, "demo.mid"))
    kit_files = sorted(os.listdir(os.path.join(dest, "kit")))
    # Configurations derived from the kit's own.
    for cfg in ["kervo.cfg", "kervo-mtm.cfg"]:
        with open(os.path.join(dest, "kit", cfg), encoding="latin-1") as f:
            text = f.read()
        inputs.write(os.path.join(dest, "cfg", "kit-abs-" + cfg), "spath @ROOT@/inputs/kit/\n" + text)
        if cfg == "kervo.cfg":
            if "\nmaxchan 8\n" not in text:
                die("the kit's kervo.cfg has no 'maxchan 8' line")
            inputs.write(os.path.join(dest, "cfg", "kit-mod4.cfg"), text.replace("\nmaxchan 8\n", "\nmaxchan 4\n"))
    blupi = []
    for path in package_files("planetblupi-music-midi", ".mid"):
        name = os.path.splitext(os.path.basename(path))[0]
        os.makedirs(os.path.join(dest, "blupi"), exist_ok=True)
        shutil.copyfile(path, os.path.join(dest, "blupi", name + ".mid"))
        blupi.append(name)
    if len(blupi) != 10:
        die("expected the ten songs of planetblupi-music-midi, found %d" % len(blupi))
    with open(TIMGM, "rb") as f:
        inputs.write(os.path.join(dest, "cut.sf2"), f.read(65536))
    return song_names, bad_names, cfg_names, blupi, kit_files


class Runner:
    def __init__(self, root, bins, fluid):
        self.root = root
        self.bins = bins
        self.fluid = fluid
        self.env = {"LC_ALL": "C", "PATH": "/usr/bin:/bin"}

    def normalise(self, data):
        return data.replace(self.root.encode() + b"/", b"@ROOT@/").replace(self.root.encode(), b"@ROOT@")

    def setup(self, case, scratch):
        made = {}
        for kind, name, src in case.setup:
            target = os.path.join(scratch, name)
            if kind == "pool":
                for sample in sorted(os.listdir(os.path.join(self.root, "inputs", "samples"))):
                    os.symlink(os.path.join(self.root, "inputs", "samples", sample), os.path.join(scratch, sample))
                    made[sample] = None
                os.symlink(os.path.join(self.root, "inputs", "samples"), os.path.join(scratch, "samples"))
                made["samples"] = None
            elif kind == "kit":
                kit = os.path.join(self.root, "inputs", "kit")
                for f in sorted(os.listdir(kit)):
                    if not os.path.lexists(os.path.join(scratch, f)):
                        os.symlink(os.path.join(kit, f), os.path.join(scratch, f))
                        made[f] = None
            elif kind == "link":
                if os.path.lexists(target):
                    os.unlink(target)
                os.symlink(os.path.join(self.root, src), target)
                made[name] = None
            elif kind == "copy":
                with open(os.path.join(self.root, src), "rb") as f:
                    data = f.read()
                if name.endswith(".cfg"):
                    data = data.replace(b"@ROOT@", self.root.encode())
                if os.path.lexists(target):
                    os.unlink(target)
                with open(target, "wb") as f:
                    f.write(data)
                made[name] = data
            elif kind == "symlink":
                # A link the run may write through; its target stays inside the scratch directory.
                os.symlink(src, target)
                made[name] = None
            elif kind == "dir":
                os.makedirs(target, exist_ok=True)
                made[name] = None
            else:
                raise ValueError(kind)
        return made

    def run(self, case):
        store = os.path.join(self.root, "cases", case.ident)
        os.makedirs(store)
        scratch = os.path.join(self.root, "scratch", case.ident)
        os.makedirs(scratch)
        made = self.setup(case, scratch)
        cwd = os.path.join(self.root, case.chdir_root) if case.chdir_root else os.path.join(scratch, case.cwd)
        argv = [a.replace("@FLUID@", self.fluid).replace("@SCRATCH@", scratch).replace("@ROOT@", self.root)
                for a in case.argv]
        executable = self.bins[argv[0]]
        try:
            proc = subprocess.run(argv, executable=executable, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=TIMEOUT_SECONDS)
            rc, out, err = str(proc.returncode), proc.stdout, proc.stderr
        except subprocess.TimeoutExpired as e:
            rc, out, err = "timeout", e.stdout or b"", e.stderr or b""
        where = ("@ROOT@/" + case.chdir_root) if case.chdir_root else "scratch/" + case.ident
        setup_text = "".join("%s %s %s\n" % (k, n, s) for k, n, s in case.setup)
        cmd = "setup:\n%scd %s\n%s\n" % (setup_text, where, " ".join(argv))
        write_bytes(os.path.join(store, "cmd"), self.normalise(cmd.encode()))
        write_bytes(os.path.join(store, "rc"), (rc + "\n").encode())
        write_bytes(os.path.join(store, "stdout"), self.normalise(out))
        write_bytes(os.path.join(store, "stderr"), self.normalise(err))
        if case.kit_dir:
            kit = os.path.join(cwd, case.kit_dir)
            if os.path.isfile(os.path.join(kit, "kervo.cfg")):
                with open(os.path.join(kit, "kervo.cfg"), "rb") as f:
                    write_bytes(os.path.join(store, "out", "kervo.cfg"), self.normalise(f.read()))
            if os.path.isdir(kit):
                write_bytes(os.path.join(store, "out", "samples.sha256"),
                            hash_listing(kit, skip=("kervo.cfg",)).encode())
            if not case.chdir_root:
                shutil.rmtree(kit, ignore_errors=True)
        self.gather(scratch, made, os.path.join(store, "out"))
        shutil.rmtree(scratch)
        return case.ident, rc

    def gather(self, scratch, made, dest):
        """Every file the run left in the scratch directory that setup did not put there."""
        for dirpath, dirnames, filenames in os.walk(scratch):
            dirnames.sort()
            rel_dir = os.path.relpath(dirpath, scratch)
            for d in list(dirnames):
                if os.path.islink(os.path.join(dirpath, d)):
                    dirnames.remove(d)
            for name in sorted(filenames):
                rel = os.path.normpath(os.path.join(rel_dir, name))
                path = os.path.join(dirpath, name)
                if rel in made:
                    if made[rel] is None and os.path.islink(path):
                        continue
                    # A copied input counts as output only when the run replaced it.
                    if made[rel] is not None and not os.path.islink(path) and read(path) == made[rel]:
                        continue
                if os.path.islink(path):
                    write_bytes(os.path.join(dest, rel + ".symlink"), self.normalise(os.readlink(path).encode()))
                    continue
                with open(path, "rb") as f:
                    write_bytes(os.path.join(dest, rel), f.read())


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def command_run(kervo_bin, kit_bin, outdir):
    start = time.time()
    for b in (kervo_bin, kit_bin):
        if not (os.path.isfile(b) and os.access(b, os.X_OK)):
            die("%s is not an executable" % b)
    if os.path.exists(outdir):
        if os.listdir(outdir) and not os.path.exists(os.path.join(outdir, MARKER)):
            die("%s exists and is no corpus directory; give a new or empty one" % outdir)
        for entry in os.listdir(outdir):
            path = os.path.join(outdir, entry)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
    os.makedirs(outdir, exist_ok=True)
    root = os.path.realpath(outdir)
    open(os.path.join(root, MARKER), "w").close()
    # Fixed names, so that the program name in messages is the same whatever
    # path the binaries were built at; copies, so that a rebuild during the run
    # cannot mix two builds.
    os.makedirs(os.path.join(root, "bin"))
    bins = {}
    for name, src in (("kervo", kervo_bin), ("kervo-kit", kit_bin)):
        bins[name] = os.path.join(root, "bin", name)
        shutil.copy2(src, bins[name])
    fluid = [p for p in package_files("fluid-soundfont-gm", ".sf2")]
    if not fluid:
        die("fluid-soundfont-gm has no .sf2 file")
    if not os.path.isfile(TIMGM):
        die("%s is missing (apt-get install timgm6mb-soundfont)" % TIMGM)
    names = prepare_inputs(root)
    inputs_listing = hash_listing(os.path.join(root, "inputs"))
    write_bytes(os.path.join(root, "inputs.sha256"), inputs_listing.encode())
    cases = build_cases(*names)
    idents = [c.ident for c in cases]
    if len(set(idents)) != len(idents):
        die("duplicate case names")
    runner = Runner(root, bins, fluid[0])
    os.makedirs(os.path.join(root, "kits"))
    # The kits come first: later cases convert with them.
    first = [c for c in cases if c.chdir_root == "kits"]
    rest = [c for c in cases if c.chdir_root != "kits"]
    for c in first:
        runner.run(c)
    for kit in ("timgm6mb", "fluidr3"):
        cfg = os.path.join(root, "kits", kit, "kervo.cfg")
        text = open(cfg, "rb").read() if os.path.isfile(cfg) else b""
        write_bytes(os.path.join(root, "derived", kit + "-mtm.cfg"), text + b"\nmodfmt 2\nmaxchan 8\n")
    with concurrent.futures.ThreadPoolExecutor(max_workers=JOBS) as pool_:
        results = list(pool_.map(runner.run, rest))
    shutil.rmtree(os.path.join(root, "scratch"), ignore_errors=True)
    if hash_listing(os.path.join(root, "inputs")) != inputs_listing:
        die("a case changed the inputs under %s/inputs; the corpus is not valid" % root)
    with open(os.path.join(root, "cases.list"), "w") as f:
        for c in cases:
            f.write(c.ident + "\n")
    ok = sum(1 for c in cases if open(os.path.join(root, "cases", c.ident, "rc")).read().strip() == "0")
    timeouts = sum(1 for _, rc in results if rc == "timeout")
    print("%d cases run into %s (%d exit 0, %d other, %d timed out) in %.1f s"
          % (len(cases), root, ok, len(cases) - ok, timeouts, time.time() - start))
    return 0


TEXT_NAMES = ("cmd", "rc", "stdout", "stderr")


def is_text(rel, data):
    if rel in TEXT_NAMES or rel.endswith((".cfg", ".sha256", ".symlink")):
        return True
    return False


def files_of(case_dir):
    out = {}
    for dirpath, dirnames, filenames in os.walk(case_dir):
        dirnames.sort()
        for name in filenames:
            path = os.path.join(dirpath, name)
            out[os.path.relpath(path, case_dir)] = path
    return out


def describe(rel, a, b):
    """A short account of how two versions of one stored file differ."""
    if a is None or b is None:
        return ["  %s: only in %s" % (rel, "AFTER" if a is None else "BEFORE")]
    if is_text(rel, a):
        diff = list(difflib.unified_diff(a.decode("latin-1").splitlines(), b.decode("latin-1").splitlines(),
                                         "before", "after", lineterm="", n=1))
        shown = diff[2:14]
        lines = ["  %s differs:" % rel] + ["    " + d for d in shown]
        if len(diff) > 14:
            lines.append("    ... (%d more diff lines)" % (len(diff) - 14))
        return lines
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return ["  %s differs: %d bytes before, %d after, first difference at offset %d (0x%x)"
            % (rel, len(a), len(b), first, first)]


def read(path):
    if path is None:
        return None
    with open(path, "rb") as f:
        return f.read()


def command_compare(before, after):
    for d in (before, after):
        if not os.path.isdir(os.path.join(d, "cases")):
            die("%s holds no corpus (no cases/ directory)" % d)
    differ = []
    notes = []
    a_in, b_in = read(os.path.join(before, "inputs.sha256")), read(os.path.join(after, "inputs.sha256"))
    if a_in != b_in:
        notes += ["inputs differ (the generator or the input files changed):"] + describe(
            "inputs.sha256", a_in or b"", b_in or b"")[1:]
    names = sorted(set(os.listdir(os.path.join(before, "cases"))) | set(os.listdir(os.path.join(after, "cases"))))
    identical = 0
    for name in names:
        a_dir, b_dir = os.path.join(before, "cases", name), os.path.join(after, "cases", name)
        if not os.path.isdir(a_dir) or not os.path.isdir(b_dir):
            differ.append((name, ["  case only in %s" % ("BEFORE" if os.path.isdir(a_dir) else "AFTER")]))
            continue
        fa, fb = files_of(a_dir), files_of(b_dir)
        lines = []
        for rel in sorted(set(fa) | set(fb)):
            da, db = read(fa.get(rel)), read(fb.get(rel))
            if da != db:
                lines += describe(rel, da, db)
        if lines:
            differ.append((name, lines))
        else:
            identical += 1
    for n in notes:
        print(n)
    for name, lines in differ:
        print("DIFFERS %s" % name)
        for line in lines:
            print(line)
    print("%d cases compared, %d identical, %d differ" % (len(names), identical, len(differ)))
    return 0 if not differ and not notes else 1


def main(argv):
    if len(argv) == 5 and argv[1] == "run":
        return command_run(argv[2], argv[3], argv[4])
    if len(argv) == 4 and argv[1] == "compare":
        return command_compare(argv[2], argv[3])
    print(__doc__.strip().split("\n\n")[0], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
