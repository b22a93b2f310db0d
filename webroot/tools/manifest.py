"""Every file the web root serves, and the size of every flag bitmap.

Shared by the generators (what to make) and by check-webroot (what must be there).
"""

# The interface's own code and style, written by hand.
PAGE_FILES = [
    "index.html", "js/rpc.js", "js/format.js", "js/server-clock.js", "js/library-loader.js", "js/fleet.js",
    "js/flight-chart.js", "js/details-pane.js", "js/stats-charts.js", "js/list-view.js", "js/map-view.js",
    "js/log-tab.js", "js/weather-tab.js", "js/page-header.js", "js/interface.js", "js/boot.js", "css/local.css",
    "js/highcharts-downsample.js", "js/jQueryRotateCompressed.2.3.js",
    "js/richmarker-compiled.js", "js/markerwithlabel_packed.js",
]

# Copied from npm packages by fetch-libraries.
LIBRARY_FILES = [
    "js/jquery-3.2.1.min.js", "js/jquery-ui.min.js", "js/bootstrap.min.js", "css/bootstrap.min.css",
    "js/bootstrap-select.min.js", "css/bootstrap-select.min.css", "js/jquery.cookie.js",
] + ["fonts/glyphicons-halflings-regular." + ext for ext in ("eot", "svg", "ttf", "woff", "woff2")]

# The theme's web font, served from here so the page asks no outside host for it (fetch-libraries).
FONT_FILES = ["css/lato.css"] + ["fonts/lato-latin-%s.woff2" % face for face in ("400-normal", "400-italic", "700-normal")]

# Drawn by make-images.
IMAGE_FILES = ["img/" + name for name in """
    addpoint.png addpoint_base.png adsb.png adsbl.png aircraft.jpg airplane.png airplane-mlat.png
    airplane-selected.png dot2.png dot4.png down.png favicon.ico glyphicons-halflings.png
    glyphicons-halflings-white.png hidelist.png left.png location.png logo.png mlat.png modes.png
    showlist.png stalk-cross.png stalk-line.png tower.png tower-selected.png up.png
""".split()]

# Country flags: names with a plain and a "_Mil" bitmap, names with a plain one only, and
# names with a military one only.
FLAGS_WITH_MIL = """
    Afghanistan Albania Algeria Angola Argentina Armenia Australia Austria Azerbaijan Bahamas
    Bahrain Bangladesh Barbados Belarus Belgium Belize Benin Bolivia Bosnia Botswana Brazil
    Brunei Bulgaria Burkina_Faso Burundi Cambodia Cameroon Canada Central_African_Republic Chad
    Chile China Colombia Comoros Congo-DRC Congo-ROC CongoDRC CongoROC Costa_Rica Cote_d'Ivoire
    Croatia Cuba Cyprus Czech_Republic Denmark Djibouti Dominican_Republic Ecuador Egypt
    El_Salvador Equatorial_Guinea Eritrea Estonia Ethiopia Finland France Gabon Gambia Georgia
    Germany Ghana Greece Guatemala Guinea Guinea-Bissau GuineaBissau Guyana Haiti Honduras
    Hungary Iceland India Indonesia Iran Iraq Ireland Israel Italy Ivory_Coast Jamaica Japan
    Jordan Kazakhstan Kenya Korea_North Korea_South Kuwait Kyrgyzstan Laos Latvia Lebanon
    Lesotho Liberia Libya Lithuania Luxembourg Macedonia Madagascar Malawi Malaysia Mali Malta
    Mauritania Mexico Moldova Mongolia Montenegro Morocco Mozambique Myanmar Namibia Nepal
    Netherlands New_Zealand Nicaragua Niger Nigeria Norway Oman Pakistan Panama Papua_New_Guinea
    Paraguay Peru Philippines Poland Portugal Qatar Romania Russia Rwanda Sao_Tome_Principe
    Saudi_Arabia Senegal Serbia Seychelles Sierra_Leone Singapore Slovakia Slovenia Somalia
    South_Africa South_Sudan Spain Sri_Lanka Sudan Suriname Swaziland Sweden Switzerland Syria
    Taiwan Tajikistan Tanzania Thailand Togo Trinidad_and_Tobago Tunisia Turkey Turkmenistan
    Uganda Ukraine United_Arab_Emirates United_Kingdom United_States Uruguay Uzbekistan
    Venezuela Viet-Nam VietNam Yemen Zambia Zimbabwe
""".split()

FLAGS_PLAIN_ONLY = """
    Andorra Anguilla Antigua_and_Barbuda Aruba Bermuda Bhutan Blank British_Virgin_Islands
    Cape_Verde Cayman_Islands China_Hong_Kong China_Macau Cook_Islands Dominica Falkland_Islands
    Fiji Gibraltar Grenada Guernsey ICAO Isle_of_Man Jersey Kiribati Liechtenstein Maldives
    Marshall_Islands Mauritius Micronesia Monaco Monserrat NATO Nauru Netherlands_Antilles
    NoFlag Not_Allocated Palau Samoa San_Marino Solomon_Islands St_Helena St_Kitts_and_Nevis
    St_Lucia St_Pierre_and_Miquelon St_Vincent Timor-Leste TimorLeste Tonga Turks_and_Caicos
    Tuvalu United_Nations United_States_Mil2 Vanuatu Vatican_City
""".split()

FLAGS_MIL_ONLY = ["Chechnya"]

# Sizes: every military bitmap is square (the flag with a marking band below it), as are the
# two square national flags; the second United States military bitmap is the wider
# star-and-bar insignia; every other flag is 20 x 16.
SQUARE_PLAIN_FLAGS = {"Switzerland", "Vatican_City"}
WIDE_FLAGS = {"United_States_Mil2": (23, 20)}


def flag_names():
    """Every flag file name without ".bmp", sorted."""
    names = FLAGS_WITH_MIL + FLAGS_PLAIN_ONLY
    names += [name + "_Mil" for name in FLAGS_WITH_MIL + FLAGS_MIL_ONLY]
    return sorted(names)


def flag_size(name):
    """(width, height) of a flag bitmap."""
    if name in WIDE_FLAGS:
        return WIDE_FLAGS[name]
    if name.endswith("_Mil") or name in SQUARE_PLAIN_FLAGS:
        return (20, 20)
    return (20, 16)


def flag_path(name):
    return "img/flags/" + name + ".bmp"


def all_paths():
    """Every path the web root serves, relative to it."""
    flags = [flag_path(name) for name in flag_names()]
    return PAGE_FILES + LIBRARY_FILES + FONT_FILES + IMAGE_FILES + flags
