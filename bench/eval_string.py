parts = []
for i in range(1, 200001):
    parts.append("abc")
    parts.append(str(i))
s = "".join(parts)
print(len(s))
