program err_lexical;
var
  s: string;
begin
  s := s ? 'x';
  s := 'unterminated;
  s := 'ok' * 2;
  { a comment that never ends
end.
