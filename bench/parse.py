import re
text = "alpha,12345,beta,678," * 500000
fields = text.split(",")
ok = re.fullmatch(r"(?:alpha,[0-9]+,beta,[0-9]+,)*", text) is not None
print(len(fields), ok)
