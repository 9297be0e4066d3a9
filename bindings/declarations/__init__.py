"""The readers behind check_declarations.py: one module per language a kit
is written in (each turns a kit's text into Declarations of model.py), the
library's own files (c_header, def_file, library_constants), and the checks
over them (calls, limits, session, results)."""
