program casestrings; { nofpc: case on strings is the script dialect's }
function Color(const name: string): Integer;
begin
  case name of
    'red': Result := 1;
    'green', 'lime': Result := 2;
  else
    Result := 0;
  end;
end;

begin
  WriteLn(Color('red'), Color('lime'), Color('blue'), Color('Red'));
end.
