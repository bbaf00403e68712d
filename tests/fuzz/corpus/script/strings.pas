program strings;
{ The string functions. }
var
  s, t: string;
  i: Integer;
begin
  s := 'Hello, World';
  WriteLn(Copy(s, 1, 5), '|', Copy(s, 8, 100), '|', Copy(s, 20, 2), '|');
  WriteLn(Pos('World', s), ' ', Pos('x', s), ' ', Pos('l', s));
  t := s;
  Delete(t, 6, 7);
  WriteLn(t);
  Insert(' there', t, 6);
  WriteLn(t);
  WriteLn(UpperCase(s), ' ', LowerCase(s));
  WriteLn('[', Trim('  a b  '), '][', TrimLeft('  a '), '][', TrimRight(' a  '), ']');
  WriteLn(StringReplace('a-b-c', '-', '+', []), ' ', StringReplace('a-b-c', '-', '+', [rfReplaceAll]));
  WriteLn(StringReplace('Abc abc', 'ABC', 'x', [rfReplaceAll, rfIgnoreCase]));
  WriteLn(IntToStr(-42), ' ', StrToInt('123') + 1, ' ', StrToIntDef('x', 7), ' ', StrToIntDef('-5', 0));
  WriteLn(IntToHex(255, 4), ' ', IntToHex(4096, 2));
  WriteLn(QuotedStr('it''s'));
  WriteLn(StringOfChar('*', 5));
  WriteLn(Format('%d-%s-%5d|%-4s|%.3d|%x', [7, 'x', 42, 'ab', 5, 255]));
  WriteLn(Format('%s has %d items', ['list', 3]));
  s := 'abc';
  s[2] := 'X';
  WriteLn(s);
  SetLength(s, 2);
  WriteLn(s, ' ', Length(s));
  t := '';
  for i := 1 to 5 do
    t := t + IntToStr(i);
  WriteLn(t);
  WriteLn(CompareText('abc', 'ABC'), ' ', SameText('abc', 'ABD'));
  WriteLn(UpCase('q'), ' ', Chr(Ord('A') + 2));
  WriteLn('abc' < 'abd', ' ', 'b' > 'abc', ' ', 'x' = 'x');
end.
