# The English catalogue with typographic quotation marks (en@quot): run by
# msgfilter over each translation, which msgen made equal to its text.
# ASCII quotation pairs become typographic ones, and the quoting module's
# lone opening and closing marks become the single quotation marks.
s/'\([^'`"]*\)'/‘\1’/g
s/"\([^'`"]*\)"/“\1”/g
s/^`$/‘/
s/^'$/’/
